// Records handed to the program images are big-endian, the coprocessor's byte order;
// the host is little-endian. These store and load their fields byte by byte, at any
// alignment. Internal to each user (the modules, the stand-in), like the rest of common/.
#pragma once

#include <cstdint>

namespace {
namespace big_endian {

inline void store16(uint8_t *p, uint32_t v)
{
    p[0] = static_cast<uint8_t>(v >> 8);
    p[1] = static_cast<uint8_t>(v);
}

inline void store32(uint8_t *p, uint32_t v)
{
    p[0] = static_cast<uint8_t>(v >> 24);
    p[1] = static_cast<uint8_t>(v >> 16);
    p[2] = static_cast<uint8_t>(v >> 8);
    p[3] = static_cast<uint8_t>(v);
}

inline int32_t load32(const uint8_t *p)
{
    return static_cast<int32_t>((uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3]);
}

} // namespace big_endian

// Callers give filter taps in Q14 (0x4000 stands for 1.0); the resampling images work
// in Q15, where 1.0 has no form: it becomes the largest value, 0x7fff, and every
// other tap doubles, kept to 16 bits (0x2000 -> 0x4000, -0x4000 -> -0x8000).
inline int16_t q15_of_q14(int16_t tap)
{
    if (tap == 0x4000)
        return 0x7fff;
    return static_cast<int16_t>(static_cast<uint16_t>(tap) << 1);
}

} // namespace
