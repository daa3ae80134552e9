// RGB to 8-bit Lab for a matrix-shaper profile (sRGB and most RGB working
// spaces) in table look-ups and integer arithmetic: each channel's tone curve
// and colorant column as tables of its 256 levels, and Lab's cube-root function
// as one table over X, Y or Z (relative to the D50 white) in fine steps,
// interpolated linearly: three look-ups a pixel, from 80 KB that stay in cache.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace imageops {

class LabShaper {
public:
    // linear[c][v]: channel c's level v as linear light 0..1 (the tone curve);
    // colorants[c]: the XYZ (D50) of channel c at full strength.
    LabShaper(const std::array<std::array<float, 256>, 3> &linear, const std::array<std::array<double, 3>, 3> &colorants);

    // n pixels of RGB (pixel i's channels at rgb[i * step + 0, 1, 2]) to L, a, b.
    void convert(const uint8_t *rgb, size_t step, size_t n, uint8_t *L, uint8_t *a, uint8_t *b) const;

private:
    // Per channel and level: its share of X, Y and Z over the white's, in
    // 64ths of a table step.
    std::array<std::array<int32_t, 256>, 3> x_, y_, z_;
    // f(t) in 2^-20ths.
    std::vector<int32_t> f_;
};

} // namespace imageops
