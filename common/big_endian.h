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

} // namespace
