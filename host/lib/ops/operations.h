// Whole-image operations: each splits the image into planes, gives them the
// margins its module reads, and calls the module's entry once per band of rows.
#pragma once

#include "colour_cube.h"
#include "filter_bank.h"
#include "image.h"
#include "modules.h"
#include "plane.h"

#include <functional>
#include <vector>

namespace imageops {

// Called after every band with the share of the job done so far (0 .. 1).
using Progress = std::function<void(double)>;

// Rows per entry call. Bands bound the memory a call touches and pace progress.
constexpr int band_rows = 96;

struct BorderOptions {
    Border border = Border::replicate;
    uint8_t constant = 0;
};

// A separable kernel: a Gaussian of sigma, or a user's kernel (odd length 3..101).
struct BlurOptions {
    double sigma = 0;
    std::vector<double> kernel;
    BorderOptions edges;
};

struct ConvolveOptions {
    std::vector<double> kernel; // 9 or 25 integers, row by row
    int scale = 0;              // 0: the kernel's sum, or 1 when that is 0
    int offset = 0;
    BorderOptions edges;
};

struct SharpenOptions {
    double sigma = 1.0;
    int amount = 100;  // percent
    int threshold = 0; // differences at or below it are left alone
    BorderOptions edges;
};

struct ResizeOptions {
    int width = 0, height = 0; // the new size, unless scale is set
    double scale = 0;          // > 0: both sides by this factor, kept exact in the mapping
    Filter filter = Filter::lanczos3;
    BorderOptions edges;
};

struct ShearOptions {
    double angle = 0; // degrees; positive moves lower rows right (shear), turns clockwise (rotate)
    uint8_t background = 255; // new area of every colour plane; alpha's is transparent
    std::vector<uint8_t> plane_backgrounds; // when given: the new area of each plane, alpha included
};

struct CmykOptions {
    std::vector<uint8_t> output_profile;
    std::vector<uint8_t> input_profile; // empty: the image's own, else sRGB
    Intent intent = Intent::perceptual;
};

Image blur(ModuleSet &modules, const Image &image, const BlurOptions &options, const Progress &progress = {});
Image convolve(ModuleSet &modules, const Image &image, const ConvolveOptions &options, const Progress &progress = {});
Image sharpen(ModuleSet &modules, const Image &image, const SharpenOptions &options, const Progress &progress = {});
Image resize(ModuleSet &modules, const Image &image, const ResizeOptions &options, const Progress &progress = {});
Image shear(ModuleSet &modules, const Image &image, const ShearOptions &options, const Progress &progress = {});
Image rotate(ModuleSet &modules, const Image &image, const ShearOptions &options, const Progress &progress = {});
Image to_cmyk(ModuleSet &modules, const Image &image, const CmykOptions &options, const Progress &progress = {});

// Named 3x3 presets for convolve: sharpen, edge, emboss.
std::vector<double> convolve_preset(const std::string &name);

} // namespace imageops
