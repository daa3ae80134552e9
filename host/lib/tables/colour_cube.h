// The Lab-to-CMYK colour cube sampled from an ICC output profile through
// littleCMS, and the Lab planes it is indexed by.
#pragma once

#include "image.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace imageops {

enum class Intent { perceptual, relative, saturation, absolute };
Intent parse_intent(const std::string &name);

constexpr int cube_points = 33;
constexpr size_t cube_bytes = size_t(cube_points) * cube_points * cube_points * 4;

// 8-bit Lab as the planes carry it: L = L* * 255 / 100, a = a* + 128, b = b* + 128.
// Grid point i of an axis stands for the 8-bit value 8 * i (0 .. 256).
double cube_lightness(int i);
double cube_opponent(int i);

// Reads an ICC profile file whole. Throws Error when it is unreadable.
std::vector<uint8_t> read_profile(const std::string &path);

// Samples the profile at every grid point: entry (i, j, k) at byte offset
// 4356 i + 132 j + 4 k holds C, M, Y, K (0 no ink .. 255 full ink) of the Lab value
// (cube_lightness(i), cube_opponent(j), cube_opponent(k)), D50. Throws Error when
// the profile is not a CMYK output profile littleCMS can use.
std::vector<uint8_t> build_colour_cube(const std::vector<uint8_t> &output_profile, Intent intent);

class LabShaper;

// Grey or RGB pixels to 8-bit Lab through an input profile (empty: sRGB): by the
// profile's own matrix and curves in tables when it is a matrix-shaper profile,
// else by a table littleCMS precalculates from it. Within one level of the
// exact conversion rounded. Alpha is ignored.
class LabConverter {
public:
    // Throws Error when the profile is unreadable or not an RGB profile.
    explicit LabConverter(const std::vector<uint8_t> &input_profile);
    ~LabConverter();
    LabConverter(const LabConverter &) = delete;
    LabConverter &operator=(const LabConverter &) = delete;
    // Rows y0 .. y0 + rows - 1 into the L, a and b planes (row r at r * stride).
    void convert(const Image &image, int y0, int rows, uint8_t *L, uint8_t *a, uint8_t *b, size_t stride) const;

private:
    std::unique_ptr<LabShaper> shaper_;
    void *transform_ = nullptr;
};

// Lab of every pixel, interleaved L, a, b, through LabConverter.
std::vector<uint8_t> lab_from_image(const Image &image, const std::vector<uint8_t> &input_profile);

// 8-bit Lab encoding of a Lab value, rounded and clamped.
void encode_lab(const double lab[3], uint8_t out[3]);

} // namespace imageops
