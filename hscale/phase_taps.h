// The 520-byte argument record shared by the resampling modules: the tap count and 32
// phase blocks of eight signed Q15 lanes, big-endian as the coprocessor reads them.
#pragma once

#include <cstdint>
#include <cstring>

namespace phase_taps {

constexpr int record_bytes = 520;
constexpr int phases = 32;
constexpr int lanes = 8;
constexpr int block_bytes = 2 * lanes;
constexpr int first_block = 8;

// Callers give Q14 taps (0x4000 is 1.0); the image works in Q15. 1.0 itself has no
// Q15 form, so it becomes the largest value; everything else doubles, kept to 16 bits.
inline int16_t q14_to_q15(int16_t tap)
{
    if (tap == 0x4000)
        return 0x7fff;
    return static_cast<int16_t>(static_cast<uint16_t>(tap) << 1);
}

inline void put_be32(unsigned char *p, int32_t v)
{
    const uint32_t u = static_cast<uint32_t>(v);
    p[0] = static_cast<unsigned char>(u >> 24);
    p[1] = static_cast<unsigned char>(u >> 16);
    p[2] = static_cast<unsigned char>(u >> 8);
    p[3] = static_cast<unsigned char>(u);
}

inline int32_t get_be32(const unsigned char *p)
{
    return static_cast<int32_t>((uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3]);
}

inline void put_be16(unsigned char *p, int16_t v)
{
    const uint16_t u = static_cast<uint16_t>(v);
    p[0] = static_cast<unsigned char>(u >> 8);
    p[1] = static_cast<unsigned char>(u);
}

// Rebuilds the whole record from 32 x tap_count Q14 taps, phase after phase. Only the
// first eight taps of a phase fit a lane; the rest are stepped over, never read.
inline void fill(unsigned char *record, int tap_count, const int16_t *taps)
{
    std::memset(record, 0, record_bytes);
    put_be32(record, tap_count);
    const int used = tap_count < lanes ? tap_count : lanes;
    for (int p = 0; p < phases; ++p) {
        const int16_t *phase = taps + static_cast<ptrdiff_t>(p) * tap_count;
        unsigned char *block = record + first_block + block_bytes * p;
        for (int k = 0; k < used; ++k)
            put_be16(block + 2 * k, q14_to_q15(phase[k]));
    }
}

inline int tap_count_of(const unsigned char *record)
{
    return get_be32(record);
}

inline const unsigned char *block_of(const unsigned char *record, int phase)
{
    return record + first_block + block_bytes * phase;
}

} // namespace phase_taps
