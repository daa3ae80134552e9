// How far one result lies from another: per-sample absolute differences and PSNR,
// and for CMYK the CIEDE2000 colour difference after the profile's way back to Lab.
#pragma once

#include "real_image.h"

#include <cstdint>
#include <vector>

namespace accuracy {

struct SampleError {
    double max_abs = 0;
    double mean_abs = 0;
    double psnr = 0; // dB, against a peak of 255; infinite when both are equal
};

// Both of the same size and channel count; throws std::invalid_argument otherwise.
SampleError sample_error(const RealImage &a, const RealImage &b);

struct ColourError {
    double mean = 0, p99 = 0, max = 0; // CIEDE2000
};

// CMYK samples (ink 0 .. 255) through the profile to Lab, compared pixel by pixel.
ColourError colour_error(const RealImage &a, const RealImage &b, const std::vector<uint8_t> &profile);

} // namespace accuracy
