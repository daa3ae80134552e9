// The 520-byte argument record shared by the resampling modules: the tap count and 32
// phase blocks of eight signed Q15 lanes, big-endian as the coprocessor reads them.
#pragma once

#include "big_endian.h"
#include "q15_taps.h"
#include "resample_records.h"

#include <cstdint>
#include <cstring>

namespace phase_taps {

constexpr int record_bytes = RESAMPLE_ARGS_BYTES;
constexpr int phases = RESAMPLE_PHASES;
constexpr int lanes = RESAMPLE_LANES;
constexpr int block_bytes = RESAMPLE_PHASE_BLOCK_BYTES;
constexpr int first_block = RESAMPLE_ARGS_FIRST_BLOCK;

// Rebuilds the whole record from 32 x tap_count Q14 taps, phase after phase. Only the
// first eight taps of a phase fit a lane; the rest are stepped over, never read.
inline void fill(unsigned char *record, int tap_count, const int16_t *taps)
{
    std::memset(record, 0, record_bytes);
    big_endian::store32(record + RESAMPLE_ARGS_TAP_COUNT, static_cast<uint32_t>(tap_count));
    const int used = tap_count < lanes ? tap_count : lanes;
    for (int p = 0; p < phases; ++p) {
        const int16_t *phase = taps + static_cast<ptrdiff_t>(p) * tap_count;
        unsigned char *block = record + first_block + block_bytes * p;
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
    return record + first_block + block_bytes * phase;
}

} // namespace phase_taps
