// The arithmetic of LabShaper, one pixel at a time, in single precision.
//
// The wide paths (lab_shaper_avx2.cpp) do exactly these operations in exactly
// this order on every lane, and none is fused (these files build with
// -ffp-contract=off), so every path gives the same bytes on every machine.
#pragma once

#include <algorithm>
#include <bit>
#include <cstdint>

namespace imageops::lab_formula {

// Lab's f(t) = t^(1/3) above (6/29)^3, else a line of slope (29/6)^2 / 3 through
// 4/29 at 0.
constexpr float epsilon = 216.0f / 24389.0f;
constexpr float line_slope = float(24389.0 / 27.0 / 116.0);
constexpr float line_offset = float(16.0 / 116.0);

// t^(1/3) over [epsilon, 2): t = m 2^e with m in [1, 2) and e in -7..0, so the
// root is m^(1/3), a polynomial in m - 1.5 (a Chebyshev fit within 6e-7), times
// 2^(e/3) from a table of the eight exponents.
constexpr float root_polynomial[7] = {1.14471424f,   0.254382819f,   -0.056531664f,  0.020870069f,
                                      -0.00924983714f, 0.00511687016f, -0.00272872206f};
constexpr float root_of_exponent[8] = {0.19842513f, 0.25f, 0.31498026f, 0.39685026f,
                                       0.5f,        0.62996052f, 0.79370053f, 1.0f}; // 2^((j - 7) / 3)
// Above this t is held (2 would leave the table's exponents); a matrix-shaper's
// colours reach 1, its white, and a little over at most.
constexpr float largest = 1.99999f;

// 8-bit Lab: L* 0..100 over 0..255, a* and b* offset by 128; each rounded by
// adding a half and truncating the value held to 0..255.
constexpr float lightness_scale = float(116.0 * 2.55);
constexpr float lightness_offset = float(0.5 - 16.0 * 2.55);
constexpr float a_scale = 500.0f, b_scale = 200.0f, opponent_offset = 128.5f;

inline float cube_root(float t)
{
    const uint32_t bits = std::bit_cast<uint32_t>(t);
    const float m = std::bit_cast<float>((bits & 0x7fffffu) | 0x3f800000u);
    const float x = m - 1.5f;
    float p = root_polynomial[6];
    for (int k = 5; k >= 0; --k)
        p = p * x + root_polynomial[k];
    return p * root_of_exponent[((bits >> 23) - 120) & 7];
}

inline float f(float t)
{
    t = std::min(t, largest);
    return t > epsilon ? cube_root(t) : t * line_slope + line_offset;
}

inline uint8_t to_byte(float v)
{
    return static_cast<uint8_t>(static_cast<int>(std::min(std::max(v, 0.0f), 255.0f)));
}

// One pixel from its channels' linear light and the matrix to X, Y and Z over
// the white.
inline void pixel(float r, float g, float b, const float (&to_xyz)[3][3], uint8_t &L, uint8_t &A, uint8_t &B)
{
    const float x = r * to_xyz[0][0] + g * to_xyz[0][1] + b * to_xyz[0][2];
    const float y = r * to_xyz[1][0] + g * to_xyz[1][1] + b * to_xyz[1][2];
    const float z = r * to_xyz[2][0] + g * to_xyz[2][1] + b * to_xyz[2][2];
    const float fx = f(x), fy = f(y), fz = f(z);
    L = to_byte(fy * lightness_scale + lightness_offset);
    A = to_byte((fx - fy) * a_scale + opponent_offset);
    B = to_byte((fy - fz) * b_scale + opponent_offset);
}

} // namespace imageops::lab_formula
