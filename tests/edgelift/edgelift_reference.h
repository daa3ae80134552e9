// Plain C++ reference of the edgelift image's arithmetic. original is the source
// pixel, blurred the destination's prior value; amount is in 4096ths, threshold the
// largest difference left alone.
#pragma once

#include <cstdint>
#include <cstdlib>

namespace edgelift_reference {

inline int stored_amount(int percent) { return int(int64_t(percent) * 4096 / 100); }

inline uint8_t combine(uint8_t original, uint8_t blurred, int amount4096, int threshold)
{
    const int d = int(original) - int(blurred);
    if (std::abs(d) <= threshold)
        return original;
    const int r = original + ((d * amount4096 + 2048) >> 12);
    return uint8_t(r < 0 ? 0 : r > 255 ? 255 : r);
}

} // namespace edgelift_reference
