// RGB to 8-bit Lab for a matrix-shaper profile (sRGB and most RGB working
// spaces): each channel's tone curve as a table of its 256 levels, the colorant
// matrix, and Lab's cube root as a short polynomial, all in single precision
// (lab_shaper_formula.h). Where the processor has AVX-512 or AVX2, sixteen or
// eight pixels go through at once, with the same bytes as a pixel at a time.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace imageops {

class LabShaper {
public:
    // linear[c][v]: channel c's level v as linear light 0..1 (the tone curve);
    // colorants[c]: the XYZ (D50) of channel c at full strength.
    LabShaper(const std::array<std::array<float, 256>, 3> &linear, const std::array<std::array<double, 3>, 3> &colorants);

    // n pixels of RGB (pixel i's channels at rgb[i * step + 0, 1, 2]) to L, a, b:
    // on the widest path the processor has.
    void convert(const uint8_t *rgb, size_t step, size_t n, uint8_t *L, uint8_t *a, uint8_t *b) const;
    // The same, a pixel at a time: what every wider path matches byte for byte.
    void convert_each(const uint8_t *rgb, size_t step, size_t n, uint8_t *L, uint8_t *a, uint8_t *b) const;

    // The tables the wide paths read.
    struct Tables {
        std::array<std::array<float, 256>, 3> linear;
        float to_xyz[3][3]; // linear R, G, B to X, Y, Z over the D50 white
    };

    const Tables &tables() const { return tables_; }

private:
    Tables tables_;
};

// The wide paths (x86-64 only): each converts the longest run from the start
// that it can read whole (steps 3 and 4 only) and returns its length; the rest
// is left to the caller.
size_t convert_lab_avx2(const LabShaper::Tables &tables, const uint8_t *rgb, size_t step, size_t n, uint8_t *L,
                        uint8_t *a, uint8_t *b);
size_t convert_lab_avx512(const LabShaper::Tables &tables, const uint8_t *rgb, size_t step, size_t n, uint8_t *L,
                          uint8_t *a, uint8_t *b);

} // namespace imageops
