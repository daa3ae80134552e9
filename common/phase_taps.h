// The 520-byte argument record shared by the resampling modules: the tap count and 32
// phase blocks of eight signed Q15 lanes, big-endian as the coprocessor reads them.
#pragma once

#include "big_endian.h"
#include "q15_taps.h"
#include "resample_records.h"

#include <cstdint>
#include <cstring>

namespace phase_taps {


// Rebuilds the whole record from 32 x tap_count Q14 taps, phase after phase. Only the
// first eight taps of a phase fit a lane; the rest are stepped over, never read.
inline void fill(unsigned char *record, int tap_count, const int16_t *taps)
{
    std::memset(record, 0, RESAMPLE_ARGS_BYTES);
    big_endian::store32(record + RESAMPLE_ARGS_TAP_COUNT, static_cast<uint32_t>(tap_count));
    const int used = tap_count < RESAMPLE_LANES ? tap_count : RESAMPLE_LANES;
    for (int p = 0; p < RESAMPLE_PHASES; ++p) {
        const int16_t *phase = taps + static_cast<ptrdiff_t>(p) * tap_count;
        unsigned char *block = record + RESAMPLE_ARGS_FIRST_BLOCK + RESAMPLE_PHASE_BLOCK_BYTES * p;
        for (int k = 0; k < used; ++k)
            big_endian::store16(block + 2 * k, static_cast<uint16_t>(q15_of_q14(phase[k])));
    }
}

inline int tap_count_of(const unsigned char *record)
{
    return big_endian::load32(record + RESAMPLE_ARGS_TAP_COUNT);
}

inline const unsigned char *block_of(const unsigned char *record, int phase)
{
    return record + RESAMPLE_ARGS_FIRST_BLOCK + RESAMPLE_PHASE_BLOCK_BYTES * phase;
}

} // namespace phase_taps
