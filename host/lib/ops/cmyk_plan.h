// The plan of a CMYK conversion: the printer's colour cube and the profile the
// pixels reach Lab through, worked out once per image.
#pragma once

#include "coprocessors.h"
#include "operations.h"

namespace imageops {

struct CmykPlan {
    std::vector<uint8_t> cube;          // cube_bytes, as build_colour_cube
    std::vector<uint8_t> input_profile; // empty: sRGB
};

// Throws Error for a CMYK image, a missing or unusable profile.
CmykPlan plan_cmyk(const Image &image, const CmykOptions &options);

Image run_cmyk(Coprocessors &coprocessors, const Image &image, const CmykOptions &options, const Progress &progress);

} // namespace imageops
