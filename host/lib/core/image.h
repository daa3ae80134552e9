// An 8-bit image held interleaved in memory, as read from or written to a file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace imageops {

enum class Colour { grey, rgb, cmyk };

// Pixels per inch along each axis as the file records them; 0 when it records none.
struct Resolution {
    double x = 0;
    double y = 0;
    bool operator==(const Resolution &) const = default;
};

// The most channels an image has: CMYK and alpha.
constexpr int max_image_channels = 5;

struct Image {
    int width = 0;
    int height = 0;
    Colour colour = Colour::grey;
    bool alpha = false;
    std::vector<uint8_t> pixels;       // rows of width * channels() bytes, no padding
    std::vector<uint8_t> icc_profile;  // embedded profile, empty when none
    // What the file says about the picture, carried to outputs that can hold it.
    std::vector<uint8_t> exif;         // EXIF as a TIFF structure ("II*" or "MM*" first), empty when none
    std::string xmp;                   // the XMP packet, empty when none
    Resolution resolution;
    int orientation = 1;               // EXIF/TIFF orientation of the pixels as held: 1 is upright

    int colour_channels() const { return colour == Colour::grey ? 1 : colour == Colour::rgb ? 3 : 4; }
    int channels() const { return colour_channels() + (alpha ? 1 : 0); }
    size_t row_bytes() const { return static_cast<size_t>(width) * channels(); }
    uint8_t *row(int y) { return pixels.data() + y * row_bytes(); }
    const uint8_t *row(int y) const { return pixels.data() + y * row_bytes(); }
};

// Largest side and pixel count the tool accepts. Checked against a file's declared
// size before anything is allocated, so a hostile header cannot exhaust memory.
// The readers take a lower pixel limit of their caller's (ReadOptions).
constexpr int max_image_side = 65500;
constexpr int64_t max_image_pixels = int64_t(1) << 28;

// Throws Error naming the file when width x height is empty or beyond the limits.
void check_dimensions(const char *path, int64_t width, int64_t height, int64_t max_pixels = max_image_pixels);

// Copies what a file says about the picture (profile, EXIF, XMP, resolution,
// orientation) from one image to another.
void copy_metadata(const Image &from, Image &to);

// Allocates an image whose size has passed check_dimensions.
Image make_image(int width, int height, Colour colour, bool alpha);

// The same for a result of another size with like's colour, alpha, embedded profile
// and the rest of its metadata.
Image make_image_like(const Image &like, int width, int height);

} // namespace imageops
