// Tap sets for the skew tests, Q14 (0x4000 is 1.0), 32 phases each.
#pragma once

#include <cmath>
#include <cstdint>
#include <vector>

namespace skew_test {

// Linear interpolation: phase p weighs the two bytes by (32 - p) / 32 and p / 32.
// Phase 0 holds 0x4000 exactly, which the lanes carry as 0x7fff.
inline std::vector<int16_t> linear_taps()
{
    std::vector<int16_t> t;
    for (int p = 0; p < 32; ++p) {
        t.push_back(static_cast<int16_t>((32 - p) * 512));
        t.push_back(static_cast<int16_t>(p * 512));
    }
    return t;
}

// Catmull-Rom cubic: negative outer taps, so sums leave 0..255 and are clamped.
inline std::vector<int16_t> cubic_taps()
{
    std::vector<int16_t> t;
    for (int p = 0; p < 32; ++p) {
        const double u = p / 32.0;
        const double w[4] = {(-u * u * u + 2 * u * u - u) / 2, (3 * u * u * u - 5 * u * u + 2) / 2,
                             (-3 * u * u * u + 4 * u * u + u) / 2, (u * u * u - u * u) / 2};
        for (double v : w)
            t.push_back(static_cast<int16_t>(std::lround(v * 16384)));
    }
    return t;
}

// Sharpening taps with large lanes, to drive sums well past both ends of 0..255.
inline std::vector<int16_t> harsh_taps()
{
    std::vector<int16_t> t;
    for (int p = 0; p < 32; ++p) {
        t.push_back(static_cast<int16_t>(-12000 + 200 * p));
        t.push_back(static_cast<int16_t>(30000 - 300 * p));
        t.push_back(static_cast<int16_t>(9000 + 250 * p));
        t.push_back(static_cast<int16_t>(-10000 - 100 * p));
    }
    return t;
}

} // namespace skew_test
