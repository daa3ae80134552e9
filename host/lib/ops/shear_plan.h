// The plans of shear and rotate: sizes, filter and row tables worked out once per
// image from the options alone (checked by tests without the modules), run plane
// by plane and band by band.
#pragma once

#include "coprocessors.h"
#include "operations.h"
#include "shear_tables.h"

namespace imageops {

// One pass of the row resampler over planes of width x rows.
struct ShearPass {
    int width = 0, rows = 0;
    int padded = 0;    // source row length given to the module, with the edge pads
    int dst_width = 0; // the sheared planes' width
    RowTables tables;
};

// Background columns added on each side of every source row before it goes to
// the row resampler: the image's own edge pixels are then filtered like any other,
// every tap past them meets the background, and what the resampler does with the
// bytes at and past a row's limit never reaches a pixel of the image.
constexpr int shear_edge_pad = 4;

ShearPass plan_shear_pass(int width, int rows, double shift);

struct ShearPlan {
    ShearPass pass;
};
// Throws Error for an angle outside -89 .. 89 degrees or a result too large.
ShearPlan plan_shear(int width, int height, double angle);

// A turn by whole quarter turns, then (unless the rest is 0) three shears along
// rows, columns (between two transposes) and rows, cropped about the centre.
struct RotatePlan {
    int turns = 0;     // clockwise quarter turns, 0 .. 3
    bool exact = true; // no shears: the quarter turns are the whole job
    ShearPass first, second, third;
    int out_width = 0, out_height = 0;
    int crop_x = 0, crop_y = 0; // where the result lies in the third pass's planes
};
RotatePlan plan_rotate(int width, int height, double angle);

// The value of every plane's new area: options.plane_backgrounds when given, else
// options.background, with alpha transparent.
std::vector<uint8_t> plane_backgrounds(const Image &image, const ShearOptions &options);

Image run_shear(Coprocessors &coprocessors, const Image &image, const ShearOptions &options, const Progress &progress);
Image run_rotate(Coprocessors &coprocessors, const Image &image, const ShearOptions &options,
                 const Progress &progress);

} // namespace imageops
