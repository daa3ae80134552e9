// The resamplers' tap format. Callers give filter taps in Q14 (0x4000 stands for 1.0);
// the resampling images work in Q15, where 1.0 has no form: it becomes the largest
// value, 0x7fff, and every other tap doubles, kept to 16 bits (0x2000 -> 0x4000,
// -0x4000 -> -0x8000). Internal linkage: each module compiles its own copy.
#pragma once

#include <cstdint>

namespace {

inline int16_t q15_of_q14(int16_t tap)
{
    if (tap == 0x4000)
        return 0x7fff;
    return static_cast<int16_t>(static_cast<uint16_t>(tap) << 1);
}

} // namespace
