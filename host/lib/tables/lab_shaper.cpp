#include "lab_shaper.h"

#include <algorithm>
#include <cmath>

namespace imageops {

namespace {

// Table steps over 0..1 of the white; the tables run a quarter past 1 for
// colours brighter than the white in one coordinate. Sums are kept in 64ths of a
// step and the tables in 4096ths of a level, so that what the tables add to the
// exact value stays near a hundredth of a level even where f is steepest.
constexpr int steps = 16384;
constexpr int table_end = steps * 5 / 4;
constexpr int sub_step_bits = 6;
constexpr int sub_steps = 1 << sub_step_bits;
constexpr int f_one = 4096;

// D50, the white of the profile connection space and of Lab.
constexpr double white[3] = {0.9642, 1.0, 0.8249};

double lab_f(double t)
{
    constexpr double e = 216.0 / 24389.0, k = 24389.0 / 27.0;
    return t > e ? std::cbrt(t) : (k * t + 16) / 116;
}

// table at sum (in 64ths of a step), interpolated linearly between steps.
int interpolate(const int32_t *table, int32_t sum)
{
    sum = std::clamp(sum, 0, (table_end - 1) * sub_steps);
    int i = sum >> sub_step_bits, fraction = sum & (sub_steps - 1);
    return table[i] + (((table[i + 1] - table[i]) * fraction) >> sub_step_bits);
}

uint8_t opponent(int difference)
{
    // difference in 4096ths of a level around 0; the byte is 128 + it, rounded.
    int v = difference + 128 * f_one + f_one / 2;
    return static_cast<uint8_t>(std::clamp(v, 0, 256 * f_one - 1) / f_one);
}

} // namespace

LabShaper::LabShaper(const std::array<std::array<float, 256>, 3> &linear,
                     const std::array<std::array<double, 3>, 3> &colorants)
    : f255_(table_end + 1), f500_(table_end + 1), f200_(table_end + 1)
{
    for (int c = 0; c < 3; ++c)
        for (int v = 0; v < 256; ++v) {
            double scale = double(linear[c][v]) * steps * sub_steps;
            x_[c][v] = static_cast<int32_t>(std::lround(scale * colorants[c][0] / white[0]));
            y_[c][v] = static_cast<int32_t>(std::lround(scale * colorants[c][1] / white[1]));
            z_[c][v] = static_cast<int32_t>(std::lround(scale * colorants[c][2] / white[2]));
        }
    for (int i = 0; i <= table_end; ++i) {
        double f = lab_f(double(i) / steps);
        f255_[i] = static_cast<int32_t>(std::lround((116 * f - 16) * 2.55 * f_one));
        f500_[i] = static_cast<int32_t>(std::lround(500 * f * f_one));
        f200_[i] = static_cast<int32_t>(std::lround(200 * f * f_one));
    }
}

void LabShaper::convert(const uint8_t *rgb, size_t step, size_t n, uint8_t *L, uint8_t *a, uint8_t *b) const
{
    for (size_t i = 0; i < n; ++i, rgb += step) {
        uint8_t r = rgb[0], g = rgb[1], bl = rgb[2];
        int32_t x = x_[0][r] + x_[1][g] + x_[2][bl];
        int32_t y = y_[0][r] + y_[1][g] + y_[2][bl];
        int32_t z = z_[0][r] + z_[1][g] + z_[2][bl];
        // 8-bit Lab: L* 0..100 over 0..255, a* = 500 (fx - fy) and b* = 200 (fy - fz)
        // offset by 128.
        int lightness = interpolate(f255_.data(), y) + f_one / 2;
        L[i] = static_cast<uint8_t>(std::clamp(lightness, 0, 256 * f_one - 1) / f_one);
        a[i] = opponent(interpolate(f500_.data(), x) - interpolate(f500_.data(), y));
        b[i] = opponent(interpolate(f200_.data(), y) - interpolate(f200_.data(), z));
    }
}

} // namespace imageops
