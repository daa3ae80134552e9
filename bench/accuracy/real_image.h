// An interleaved image of real-valued samples (0 .. 255 scale): what the
// double-precision references produce before any rounding.
#pragma once

#include "image.h"

#include <vector>

namespace accuracy {

struct RealImage {
    int width = 0, height = 0, channels = 0;
    std::vector<double> samples;

    double &at(int x, int y, int c) { return samples[(size_t(y) * width + x) * channels + c]; }
    double at(int x, int y, int c) const { return samples[(size_t(y) * width + x) * channels + c]; }
};

RealImage real_from(const imageops::Image &image);
RealImage make_real(int width, int height, int channels);

} // namespace accuracy
