// The matrix filter in plain C++: what fullkern3x3 and fullkern5x5 compute per pixel,
// for comparisons bit for bit.
//
//   v = sum over the d x d neighbourhood of coefficient * pixel, the kernel in
//       row-major order, its first coefficient on the top-left pixel;
//   t = v when recip is 32767, -v when it is -32767, else (v * recip + 16384) >> 15
//       in 64-bit arithmetic (an arithmetic shift, so halves round up);
//   result = clamp(t + offset, 0, 255), offset being the low 16 bits of init's offset.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace fullkern_reference {

// recip as init stores it: 1/scale as a fraction of 32768, +-1 as +-32767, kept to
// 16 bits.
inline int16_t recip_of(int scale)
{
    if (scale == -1)
        return -32767;
    if (scale == 0)
        return 0;
    if (scale == 1)
        return 32767;
    return static_cast<int16_t>(32768 / scale);
}

inline uint8_t scale_and_clamp(int64_t v, int16_t recip, int16_t offset)
{
    int64_t t;
    if (recip == 32767)
        t = v;
    else if (recip == -32767)
        t = -v;
    else
        t = (v * recip + 16384) >> 15;
    t += offset;
    return static_cast<uint8_t>(t < 0 ? 0 : t > 255 ? 255 : t);
}

// One output pixel; pixel(dy, dx) gives the source pixel at that offset from it.
template <class Pixel>
uint8_t filter_pixel(const Pixel &pixel, const int16_t *kernel, int half, int16_t recip, int16_t offset)
{
    const int side = 2 * half + 1;
    int64_t v = 0;
    for (int j = 0; j < side; ++j)
        for (int i = 0; i < side; ++i)
            v += int64_t{kernel[j * side + i]} * pixel(j - half, i - half);
    return scale_and_clamp(v, recip, offset);
}

// The whole area, width x height bytes row by row, from a source whose rows are
// src_stride apart and readable half rows and columns around the area.
inline std::vector<uint8_t> filter_area(const uint8_t *src, int src_stride, int width, int height,
                                        const int16_t *kernel, int half, int scale, int offset)
{
    std::vector<uint8_t> out;
    out.reserve(static_cast<std::size_t>(width > 0 && height > 0 ? width * height : 0));
    const int16_t recip = recip_of(scale);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            out.push_back(filter_pixel(
                [&](int dy, int dx) { return src[static_cast<std::ptrdiff_t>(y + dy) * src_stride + x + dx]; },
                kernel, half, recip, static_cast<int16_t>(offset)));
    return out;
}

} // namespace fullkern_reference
