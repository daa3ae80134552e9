// Filters and position/phase maps for the resampling tests: 32-phase interpolating
// filters of 2, 4 and 8 taps in Q14 (linear, cubic, windowed sinc) and the map that
// scales n source samples to m output samples, centres aligned.
#pragma once

#include <cmath>
#include <cstdint>
#include <vector>

namespace scale_cases {

// The weight a filter of tap_count taps gives a sample at distance d from the
// output point.
inline double kernel(int tap_count, double d)
{
    const double a = std::fabs(d);
    if (tap_count <= 2)
        return a < 1 ? 1 - a : 0;
    if (tap_count <= 4) { // cubic convolution, a = -0.5
        if (a < 1)
            return (1.5 * a - 2.5) * a * a + 1;
        if (a < 2)
            return ((-0.5 * a + 2.5) * a - 4) * a + 2;
        return 0;
    }
    const double half = tap_count / 2.0; // windowed sinc
    if (a >= half)
        return 0;
    if (a < 1e-9)
        return 1;
    const double pi = 3.14159265358979323846;
    return std::sin(pi * a) / (pi * a) * std::sin(pi * a / half) / (pi * a / half);
}

// 32 phases of tap_count Q14 taps, phase after phase. Tap k of phase p weighs the
// sample at position - tap_count / 2 + 1 + k for an output point p / 32 past the
// position. gain scales every tap (above 1 it drives results into the clamps).
inline std::vector<int16_t> filter(int tap_count, double gain = 1.0)
{
    std::vector<int16_t> taps(32 * static_cast<size_t>(tap_count));
    for (int p = 0; p < 32; ++p)
        for (int k = 0; k < tap_count; ++k) {
            const double d = (k - tap_count / 2 + 1) - p / 32.0;
            taps[static_cast<size_t>(p * tap_count + k)] =
                static_cast<int16_t>(std::lround(gain * 16384 * kernel(tap_count, d)));
        }
    return taps;
}

// 32 phases of tap_count taps of +-1.0 only, the largest Q15 magnitudes (0x7fff and
// -0x8000), each phase a different sign pattern from all negative (phase 0) to all
// positive (phase 31): sums reach their limits and both clamps.
inline std::vector<int16_t> extreme_filter(int tap_count)
{
    std::vector<int16_t> taps(32 * static_cast<size_t>(tap_count));
    for (int p = 0; p < 32; ++p)
        for (int k = 0; k < tap_count; ++k)
            taps[static_cast<size_t>(p * tap_count + k)] = (p >> (k % 5)) & 1 ? 0x4000 : -0x4000;
    return taps;
}

struct Map {
    std::vector<int16_t> positions;
    std::vector<uint8_t> phases;
};

// Output sample x of m lies at source coordinate (x + 0.5) * n / m - 0.5: its
// position is the sample at or before it and its phase the 32nds past that sample.
inline Map scale_map(int m, int n)
{
    Map map;
    for (int x = 0; x < m; ++x) {
        const long num = (2L * x + 1) * n * 32 - 32L * m; // 64 m times the coordinate
        const long q = num >= 0 ? num / (2L * m) : -((-num + 2L * m - 1) / (2L * m)); // in 32nds, floored
        const long pos = q >= 0 ? q / 32 : -((-q + 31) / 32);
        map.positions.push_back(static_cast<int16_t>(pos));
        map.phases.push_back(static_cast<uint8_t>(q - pos * 32));
    }
    return map;
}

} // namespace scale_cases
