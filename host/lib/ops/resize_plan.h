// The plan of a resize: which passes run along which axis, each with its filter
// bank and position/phase table, worked out once per image and checked against
// what the resamplers can take (8 taps; 64 bytes of a row for 16 output columns,
// 32 rows for 8 output rows) before any plane is touched.
#pragma once

#include "coprocessors.h"
#include "filter_bank.h"
#include "operations.h"
#include "resample_tables.h"

#include <vector>

namespace imageops {

struct ResizeOptions;

enum class Axis { across, down }; // along the rows (hscale), along the columns (vscale)

// What a pass does to its axis.
enum class PassRole {
    box,      // integer pre-shrink: the average of k whole pixels
    prefilter, // Lanczos-2 reduction of at most 2x ahead of the final pass
    final,    // the chosen filter, widened by its own reduction when reducing
};

// One resampling pass along one axis.
struct ResizePass {
    Axis axis = Axis::across;
    PassRole role = PassRole::final;
    int in_size = 0, out_size = 0; // pixels along the axis before and after
    Filter filter = Filter::box; // the kernel (box for a pre-shrink, lanczos3 for a prefilter)
    double lobes = 0;      // a prefilter's Lanczos lobes (2 to 3), else 0
    double step = 1;       // input pixels per output pixel (< 1 enlarges)
    double stretch = 1;    // the filter widened by this: max(1, step)
    bool fitted = false;   // a final pass beyond its filter's 8 taps: the least-squares bank
    FilterBank bank;
    ResampleTable table;
};

struct ResizePlan {
    int width = 0, height = 0;         // source
    int out_width = 0, out_height = 0; // result
    double step_x = 1, step_y = 1;     // source pixels per result pixel
    std::vector<ResizePass> passes;    // in the order they run
};

// The plan for resizing a width x height image as options ask: to their width and
// height, or by their scale factor (both sides, the factor kept exact in the
// pixel mapping). Throws Error for a size below 1x1, a side above 32000 or an
// enlargement beyond 50 times.
ResizePlan plan_resize(int width, int height, const ResizeOptions &options);

// The greatest reduction (step) one pass of filter can make along axis with at
// most 8 taps and within the resampler's window.
double max_pass_step(Filter filter, Axis axis);

// The widest window a pass's table asks of its resampler, as the module computes
// it: bytes of a row for 16 output columns (across, alignment included, column 0
// 8-byte aligned) or rows for 8 output rows (down).
int widest_window(const ResizePass &pass);

// The plan run pass by pass, each pass a stage of bands on the coprocessors.
Image run_resize(Coprocessors &coprocessors, const Image &image, const ResizeOptions &options,
                 const Progress &progress);

} // namespace imageops
