/*
 * Maps each output pixel to a source position and a phase in 32nds of a pixel, by the pixel-centre
 * formula, for the horizontal and vertical resamplers.
 */
#include "resample_tables.h"

#include "error.h"
#include "filter_bank.h"

#include <cmath>

namespace imageops {

ResampleTable build_resample_table(int out_count, double step, double offset)
{
    ResampleTable table;
    // A zero or negative count gives empty tables.
    table.positions.resize(out_count > 0 ? out_count : 0);
    table.phases.resize(table.positions.size());
    for (int x = 0; x < out_count; ++x) {
        // Example: step 2, offset 0, x 0 gives c = 1 - 0.5 = 0.5, so position 0 and phase 16.
        double c = (x + 0.5) * step - 0.5 + offset;
        double whole = std::floor(c);
        long phase = std::lround((c - whole) * filter_phases);
        // A fraction of 0.99 rounds to 32; moving to the next position keeps the phase within
        // 0..31, the bank's phases.
        if (phase == filter_phases) {
            whole += 1;
            phase = 0;
        }
        if (whole < -32768 || whole > 32767)
            throw Error("resampling position " + std::to_string(whole) + " is beyond the 16-bit tables");
        table.positions[x] = static_cast<int16_t>(whole);
        table.phases[x] = static_cast<uint8_t>(phase);
    }
    return table;
}

} // namespace imageops
