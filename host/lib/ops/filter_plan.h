// The plan of a neighbourhood filter (blur, convolve, sharpen): everything the
// modules are given, worked out once per image from the options alone, so that a
// test can check it without the modules and the run only indexes it.
#pragma once

#include "coprocessors.h"
#include "operations.h"

#include <cstdint>
#include <string>
#include <vector>

namespace imageops {

// The separable blur on biplex: up to 13 taps as Q14 (the short path), 15 to 101
// taps as 8-bit weights through an intermediate buffer (the long path).
struct BlurPlan {
    int half = 0;
    bool long_path = false;
    std::vector<int16_t> q14;     // the short path's taps
    std::vector<uint8_t> weights; // the long path's weights
    std::string what;             // the parameters, for a refusal's message
};

struct FilterPlan {
    enum class Kind { blur, convolve, sharpen } kind = Kind::blur;
    int margin_x = 0, margin_y = 0; // what the source planes need around them
    BlurPlan blur;                  // blur, and sharpen's blurred copy
    // convolve (fullkern)
    std::vector<int16_t> kernel;
    int half = 0, scale = 1, offset = 0;
    // sharpen's combining step (edgelift)
    int amount = 0, threshold = 0;
    std::string what;
    // Progress units per row of a plane: sharpen passes over each row twice.
    int passes = 1;
};

// Throw Error for options no module could take.
BlurPlan plan_blur_kernel(const BlurOptions &options);
FilterPlan plan_blur(const BlurOptions &options);
FilterPlan plan_convolve(const ConvolveOptions &options);
FilterPlan plan_sharpen(const SharpenOptions &options);

// Runs a plan over every colour plane of image (and its alpha too when
// filter_alpha), band by band on the coprocessors.
Image run_filter(Coprocessors &coprocessors, const Image &image, const FilterPlan &plan, const BorderOptions &edges,
                 bool filter_alpha, const Progress &progress);

// The offsets convolve's module holds (16 bits).
constexpr int min_convolve_offset = -32768;
constexpr int max_convolve_offset = 32767;

} // namespace imageops
