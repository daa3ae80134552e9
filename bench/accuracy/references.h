// Double-precision references of the operations: the same kernels and geometry
// as the tool states them, computed without fixed-point tables or rounding, and
// clamped to 0 .. 255 as an 8-bit result would be.
#pragma once

#include "real_image.h"

#include <cstdint>
#include <vector>

namespace accuracy {

// Separable sampled Gaussian of 2 * ceil(3 sigma) + 1 taps, edges replicated.
RealImage gaussian_reference(const imageops::Image &image, double sigma);

// d x d kernel divided by its sum, edges replicated.
RealImage convolve_reference(const imageops::Image &image, const std::vector<double> &kernel);

// source + amount * (source - Gaussian(source)), threshold 0.
RealImage sharpen_reference(const imageops::Image &image, double sigma, double amount);

// Lanczos-3 resampling with pixel centres aligned, the filter widened by the
// reduction factor when reducing (edges replicated), rows then columns.
RealImage lanczos3_reference(const imageops::Image &image, int out_width, int out_height);

// Each row moved right by shift * (row - middle row), centred in dst_width, read
// with the Catmull-Rom cubic at the exact real position; background around it.
RealImage shear_reference(const imageops::Image &image, double shift, int dst_width, double background);

// sRGB to CMYK through the profile in littleCMS's floating-point pipeline
// (perceptual), ink 0 .. 255.
RealImage cmyk_reference(const imageops::Image &image, const std::vector<uint8_t> &profile);

} // namespace accuracy
