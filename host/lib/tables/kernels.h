// One-dimensional kernels for the separable filter: Gaussians from a sigma, and
// kernels a user writes out, in the two forms the filter takes.
#pragma once

#include <cstdint>
#include <vector>

namespace imageops {

// Taps that reach three sigmas each side: 2 * ceil(3 * sigma) + 1, at least 3.
// Throws Error when sigma is not positive or needs more than 101 taps.
int gaussian_taps(double sigma);

// Largest sigma whose Gaussian fits 101 taps.
double max_gaussian_sigma();

// Sampled Gaussian, taps as gaussian_taps (or the given odd count), in signed Q14
// (16384 is 1.0), rounded to nearest with the rounding remainder put on the centre
// tap so that the taps sum to exactly 16384. For 3 to 13 taps.
std::vector<int16_t> gaussian_q14(double sigma, int taps = 0);

// Sampled Gaussian as unsigned 8-bit weights, the centre 255 and the others in
// proportion, rounded to nearest (the filter divides by their sum). For 3 to 101 taps.
std::vector<uint8_t> gaussian_weights8(double sigma, int taps = 0);

// A user's kernel, normalised by its sum, as Q14 with the remainder on the centre
// tap. Throws Error for an even or out-of-range length or a zero sum.
std::vector<int16_t> kernel_q14(const std::vector<double> &values);

// A user's kernel as 8-bit weights, the largest 255. Throws Error for negative
// values, an even or out-of-range length, or an all-zero kernel.
std::vector<uint8_t> kernel_weights8(const std::vector<double> &values);

} // namespace imageops
