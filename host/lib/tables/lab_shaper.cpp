#include "lab_shaper.h"

#include <algorithm>
#include <cmath>

namespace imageops {

namespace {

// Table steps over 0..1 of the white; the table runs a quarter past 1 for
// colours brighter than the white in one coordinate. Sums are kept in 64ths of a
// step and f in 2^-20ths, so that what the table adds to the exact value stays
// near a hundredth of a level even where f is steepest.
constexpr int steps = 16384;
constexpr int table_end = steps * 5 / 4;
constexpr int sub_step_bits = 6;
constexpr int sub_steps = 1 << sub_step_bits;
constexpr int f_bits = 20;
constexpr int f_one = 4096; // results in 4096ths of a level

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

// L* = 116 f(Y) - 16 over 0..100, as 0..255 in 4096ths of a level: f (in
// 2^-20ths) times 116 * 2.55 * 4096 / 2^20, less 16 * 2.55 * 4096, plus a half
// for the rounding.
constexpr int64_t lightness_scale = 1211597; // 116 * 2.55 * 4096, rounded
constexpr int64_t lightness_offset = 167117 - f_one / 2;

} // namespace

LabShaper::LabShaper(const std::array<std::array<float, 256>, 3> &linear,
                     const std::array<std::array<double, 3>, 3> &colorants)
    : f_(table_end + 1)
{
    for (int c = 0; c < 3; ++c)
        for (int v = 0; v < 256; ++v) {
            double scale = double(linear[c][v]) * steps * sub_steps;
            x_[c][v] = static_cast<int32_t>(std::lround(scale * colorants[c][0] / white[0]));
            y_[c][v] = static_cast<int32_t>(std::lround(scale * colorants[c][1] / white[1]));
            z_[c][v] = static_cast<int32_t>(std::lround(scale * colorants[c][2] / white[2]));
        }
    for (int i = 0; i <= table_end; ++i)
        f_[i] = static_cast<int32_t>(std::lround(std::ldexp(lab_f(double(i) / steps), f_bits)));
}

void LabShaper::convert(const uint8_t *rgb, size_t step, size_t n, uint8_t *L, uint8_t *a, uint8_t *b) const
{
    const int32_t *f = f_.data();
    for (size_t i = 0; i < n; ++i, rgb += step) {
        uint8_t r = rgb[0], g = rgb[1], bl = rgb[2];
        int32_t fx = interpolate(f, x_[0][r] + x_[1][g] + x_[2][bl]);
        int32_t fy = interpolate(f, y_[0][r] + y_[1][g] + y_[2][bl]);
        int32_t fz = interpolate(f, z_[0][r] + z_[1][g] + z_[2][bl]);
        // 8-bit Lab: L* 0..100 over 0..255, a* = 500 (fx - fy) and b* = 200 (fy - fz)
        // offset by 128; 500 and 200 times 4096 / 2^20 are 125/64 and 25/32.
        int lightness = static_cast<int>((fy * lightness_scale >> f_bits) - lightness_offset);
        L[i] = static_cast<uint8_t>(std::clamp(lightness, 0, 256 * f_one - 1) / f_one);
        a[i] = opponent((fx - fy) * 125 >> 6);
        b[i] = opponent((fy - fz) * 25 >> 5);
    }
}

} // namespace imageops
