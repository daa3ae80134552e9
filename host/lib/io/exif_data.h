// EXIF through libexif: the orientation it records, and the same EXIF with another
// orientation. EXIF is held as its TIFF structure, without JPEG's "Exif\0\0" head.
#pragma once

#include <cstddef>
#include <cstdint>
#include <libexif/exif-data.h>
#include <memory>
#include <vector>

namespace imageops {

// The Orientation of the EXIF's first directory, 1 when it has none or cannot be read.
int exif_orientation(const std::vector<uint8_t> &exif);

// The EXIF with its Orientation set to orientation; unchanged when it has none, empty
// when it cannot be written again (so that no wrong orientation is passed on).
std::vector<uint8_t> exif_with_orientation(const std::vector<uint8_t> &exif, int orientation);

struct ExifDataRelease {
    void operator()(ExifData *d) const { exif_data_unref(d); }
};
using ExifDataPtr = std::unique_ptr<ExifData, ExifDataRelease>;

// The EXIF as libexif reads it, kept as recorded: no tags added, none dropped, maker
// notes left alone. Null when it is too short to be one.
ExifDataPtr load_exif(const std::vector<uint8_t> &exif);

// libexif's EXIF written out again without JPEG's head; empty when it cannot be.
std::vector<uint8_t> save_exif(ExifData *data);

// JPEG's APP1 head before the TIFF structure.
inline constexpr char exif_jpeg_head[] = "Exif\0\0";
inline constexpr size_t exif_jpeg_head_size = 6;

} // namespace imageops
