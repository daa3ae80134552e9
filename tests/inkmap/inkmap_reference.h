// Plain C++ reference of the inkmap image's arithmetic: trilinear interpolation in a
// 33x33x33 cube of four-byte entries, weights (8 - f) or f per axis, (sum + 256) >> 9.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace inkmap_reference {

constexpr size_t cube_bytes = 33 * 33 * 33 * 4;

inline std::array<uint8_t, 4> convert(const uint8_t *cube, uint8_t L, uint8_t a, uint8_t b)
{
    const int i = L >> 3, j = a >> 3, k = b >> 3;
    const int f[3] = {L & 7, a & 7, b & 7};
    std::array<uint8_t, 4> out{};
    for (int channel = 0; channel < 4; ++channel) {
        int sum = 0;
        for (int corner = 0; corner < 8; ++corner) {
            const int up_b = corner & 1, up_a = (corner >> 1) & 1, up_L = (corner >> 2) & 1;
            const int weight = (up_L ? f[0] : 8 - f[0]) * (up_a ? f[1] : 8 - f[1]) * (up_b ? f[2] : 8 - f[2]);
            const size_t entry = 4356 * size_t(i + up_L) + 132 * size_t(j + up_a) + 4 * size_t(k + up_b);
            sum += cube[entry + channel] * weight;
        }
        out[channel] = uint8_t((sum + 256) >> 9);
    }
    return out;
}

} // namespace inkmap_reference
