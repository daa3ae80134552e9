// Position and phase tables that drive the horizontal and vertical resamplers.
#pragma once

#include <cstdint>
#include <vector>

namespace imageops {

struct ResampleTable {
    std::vector<int16_t> positions; // source pixel (column or row) at or before the sample point
    std::vector<uint8_t> phases;    // the sample point's fraction past it, in 32nds
};

// Pixel-centre mapping: output pixel x samples the source at
//   c = (x + 0.5) * step - 0.5 + offset
// (step = source pixels per output pixel, offset in source pixels). position =
// floor(c) and phase = round(32 * (c - floor(c))); a phase that rounds to 32 moves
// to the next position with phase 0. Throws Error when a position leaves the
// signed 16-bit range.
ResampleTable build_resample_table(int out_count, double step, double offset = 0.0);

} // namespace imageops
