// Row start and row length tables for the row resampler (skew), in 1/256 of a
// destination pixel: where each source row begins in its destination row, and how
// long the whole source row is there.
#pragma once

#include <cstdint>
#include <vector>

namespace imageops {

struct RowTables {
    std::vector<int32_t> start;
    std::vector<int32_t> length;
};

// Destination width that holds every row of a shear of `shift` pixels per row.
int sheared_width(int src_width, int rows, double shift);

// Shear: row y is moved right by shift * (y - centre_row) pixels, centre_row being
// the middle row, and the whole sheared area is centred in a destination row of
// dst_width pixels: start(y) = round(256 * ((dst_width - src_width * scale) / 2 +
// shift * (y - (rows - 1) / 2))). Every row keeps length round(256 * src_width *
// scale) (scale 1: a pure shear, one source pixel per destination pixel).
RowTables build_shear_tables(int rows, int src_width, int dst_width, double shift, double scale = 1.0);

} // namespace imageops
