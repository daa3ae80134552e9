// The operations the benchmarks and the accuracy report run: each through the
// modules, and the same job in the library a user would otherwise pick.
#pragma once

#include "image.h"
#include "modules.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace bench {

struct BenchOperation {
    std::string name;
    std::function<imageops::Image(imageops::ModuleSet &, const imageops::Image &)> run;
    std::string peer_name; // empty: no peer in this build
    std::function<imageops::Image(const imageops::Image &)> peer;
};

// blur (sigma 2 and 8), convolve 3x3 and 5x5, sharpen, resize to half and double
// size with lanczos3, shear by 10 degrees and, when cmyk_profile is not empty,
// CMYK through that output profile. The peers are OpenCV (one thread) when the
// build found it, and littleCMS for CMYK.
std::vector<BenchOperation> bench_operations(const std::vector<uint8_t> &cmyk_profile);

// The kernels and settings the operations use, shared with the references.
constexpr double short_blur_sigma = 2.0;
constexpr double long_blur_sigma = 8.0;
constexpr double sharpen_sigma = 1.0;
constexpr int sharpen_amount = 100;
constexpr double shear_degrees = 10.0;
const std::vector<double> &convolve3x3_kernel(); // integers, divided by their sum
const std::vector<double> &convolve5x5_kernel();

// littleCMS's own 8-bit transform from sRGB to the output profile, perceptual.
imageops::Image lcms_cmyk(const imageops::Image &image, const std::vector<uint8_t> &cmyk_profile);

} // namespace bench
