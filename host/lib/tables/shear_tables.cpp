/*
 * Lays out the row resampler's tables for a shear. Every row gets the same length, and each row's
 * start is moved by its distance from the middle row, with the whole sheared area centred in the
 * destination. Everything is in 1/256 of a destination pixel.
 */
#include "shear_tables.h"

#include "error.h"

#include <cmath>

namespace imageops {

int sheared_width(int src_width, int rows, double shift)
{
    // Subtracting 1e-9 stops floating-point error from rounding an exact width up. For example,
    // width 100, 11 rows, shift 0.5 gives 105.
    return static_cast<int>(std::ceil(src_width + std::fabs(shift) * (rows > 1 ? rows - 1 : 0) - 1e-9));
}

RowTables build_shear_tables(int rows, int src_width, int dst_width, double shift, double scale)
{
    // A scale of 1/8 or less is rejected.
    if (!(scale > 1.0 / 8))
        throw Error("a row cannot shrink by 8 times or more in one pass");
    RowTables tables;
    tables.start.resize(rows > 0 ? rows : 0);
    tables.length.assign(tables.start.size(), static_cast<int32_t>(std::lround(256.0 * src_width * scale)));
    // With 4 rows the centre is 1.5, so the rows move by -1.5, -0.5, 0.5 and 1.5 times shift.
    double centre = (rows - 1) / 2.0;
    double left = (dst_width - src_width * scale) / 2.0;
    for (int y = 0; y < rows; ++y) {
        double start = 256.0 * (left + shift * (y - centre));
        // Starts beyond 2e9 are rejected, which keeps the rounded start within int32.
        if (std::fabs(start) > 2e9)
            throw Error("shear too large for the row tables");
        tables.start[y] = static_cast<int32_t>(std::lround(start));
    }
    return tables;
}

} // namespace imageops
