// One operation on one image as the tool runs it: on the coprocessors it is
// given, with transparency handled around the operation itself (premultiplied
// colour and filtered alpha for every filter and geometric operation).
#pragma once

#include "coprocessors.h"
#include "operations.h"

#include <optional>
#include <variant>

namespace imageops {

// A colour with alpha, for the new area of shear and rotate.
struct Rgba {
    uint8_t r = 255, g = 255, b = 255, a = 255;
};

struct ShearJob {
    ShearOptions options;
    bool rotate = false;
    // The new area's colour; none: options.background (transparent where the
    // image has alpha). A colour that is not opaque gives an image without alpha one.
    std::optional<Rgba> background;
};

using JobOptions = std::variant<BlurOptions, ConvolveOptions, SharpenOptions, ResizeOptions, ShearJob, CmykOptions>;

// The operation's checks that need no image (kernels, ranges, profiles are
// checked when the job runs). Throws Error.
void check_job(const JobOptions &job);

Image run_job(Coprocessors &coprocessors, const Image &image, const JobOptions &job, const Progress &progress = {});

} // namespace imageops
