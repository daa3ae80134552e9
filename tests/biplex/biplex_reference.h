// Plain C++ model of what biplex's program images compute, for comparing results
// bit for bit.
//
// Short kernels (3 to 13 taps, signed Q14): the kernel along the row, then along the
// column, summed exactly and rounded once, halves up, then clamped:
//     out = clamp((sum_j k[j] * sum_i k[i] * p[y - h + j][x - h + i] + 2^27) >> 28)
// Long kernels (15 to 101 taps, 8-bit weights): each pass is
//     (sum w[i] * p[i] + S / 2) / S,  S = sum of the weights, 0 when S is 0,
// the row pass over source rows -h ... height - 1 + h, the column pass over its rows.
//
// `pixel(row, col)` gives the source pixel at any row and column the kernel reaches.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace biplex_reference {

inline uint8_t clamp_pixel(int64_t v)
{
    return static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v);
}

template <class Pixel>
uint8_t short_kernel_at(const Pixel &pixel, int y, int x, const int16_t *kernel, int taps)
{
    const int half = (taps - 1) / 2;
    int64_t acc = 0;
    for (int j = 0; j < taps; ++j) {
        int64_t row = 0;
        for (int i = 0; i < taps; ++i)
            row += int64_t{kernel[i]} * pixel(y - half + j, x - half + i);
        acc += int64_t{kernel[j]} * row;
    }
    return clamp_pixel((acc + (int64_t{1} << 27)) >> 28);
}

// width x height results, row by row.
template <class Pixel>
std::vector<uint8_t> short_kernel(const Pixel &pixel, int width, int height, const int16_t *kernel, int taps)
{
    std::vector<uint8_t> out;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            out.push_back(short_kernel_at(pixel, y, x, kernel, taps));
    return out;
}

// One long-kernel pass over taps consecutive samples, `at(i)` giving sample i.
template <class At>
uint8_t weighted(const At &at, const uint8_t *weights, int taps)
{
    uint32_t total = 0;
    uint32_t sum = 0;
    for (int i = 0; i < taps; ++i) {
        total += weights[i];
        sum += uint32_t{weights[i]} * at(i);
    }
    return total == 0 ? 0 : static_cast<uint8_t>((sum + total / 2) / total);
}

// The row pass: (height + taps - 1) rows of width results; row j is source row
// j - half filtered along the row.
template <class Pixel>
std::vector<uint8_t> long_row_pass(const Pixel &pixel, int width, int height, const uint8_t *weights, int taps)
{
    const int half = (taps - 1) / 2;
    std::vector<uint8_t> rows;
    for (int j = 0; j < height + taps - 1; ++j)
        for (int x = 0; x < width; ++x)
            rows.push_back(weighted([&](int i) { return pixel(j - half, x - half + i); }, weights, taps));
    return rows;
}

// The column pass over the row pass's rows: width x height results.
inline std::vector<uint8_t> long_column_pass(const std::vector<uint8_t> &rows, int width, int height,
                                             const uint8_t *weights, int taps)
{
    std::vector<uint8_t> out;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            out.push_back(weighted(
                [&](int j) { return rows[static_cast<std::size_t>(y + j) * static_cast<std::size_t>(width) + static_cast<std::size_t>(x)]; },
                weights, taps));
    return out;
}

template <class Pixel>
std::vector<uint8_t> long_kernel(const Pixel &pixel, int width, int height, const uint8_t *weights, int taps)
{
    return long_column_pass(long_row_pass(pixel, width, height, weights, taps), width, height, weights, taps);
}

} // namespace biplex_reference
