// RGB to 8-bit Lab for a matrix-shaper profile (sRGB and most RGB working
// spaces) in table look-ups and integer arithmetic: each channel's tone curve
// and colorant column as tables of its 256 levels, and Lab's cube-root function,
// already scaled to L, a and b, as tables of X, Y or Z (relative to the D50
// white) in fine steps, interpolated linearly.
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
    // 2.55 (116 f(t) - 16), 500 f(t) and 200 f(t), in 4096ths of a level.
    std::vector<int32_t> f255_, f500_, f200_;
};

} // namespace imageops
