// EXIF in a TIFF file: the main directory's descriptive tags (Make, Model, DateTime
// and the like) with the EXIF and GPS directories it points at, turned into the EXIF
// structure images hold and back, through libtiff's directories and libexif.
#pragma once

#include "image_codecs.h"

#include <cstdint>
#include <string>
#include <tiffio.h>
#include <vector>

namespace imageops {

// The EXIF of the file's main directory, with its Orientation; empty when the file
// records none of it (an Orientation alone gives an EXIF only when the pixels are
// kept as stored, so that it can be carried to formats that hold it there). Leaves
// t in the last directory read. Throws Error naming the file when an EXIF or GPS
// directory cannot be read.
std::vector<uint8_t> exif_from_tiff(const InputFile &file, TIFF *t, int orientation);

// Before anything else is written: the EXIF's EXIF and GPS directories go into the
// file, and t gets a fresh main directory holding the EXIF's descriptive tags and
// pointing at them. The EXIF's Orientation and resolution are left to the image's
// own. A value libtiff refuses is left out, and its complaint taken back out of
// library_error.
void start_tiff_with_exif(TIFF *t, const std::vector<uint8_t> &exif, std::string &library_error);

} // namespace imageops
