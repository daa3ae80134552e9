// Reading and writing image files: PNG, JPEG, TIFF and PNM, 8 bits a sample.
#pragma once

#include "image.h"

#include <cstdio>
#include <string>

namespace imageops {

enum class FileFormat { png, jpeg, tiff, pnm };

// Reads the whole file. The format is told by the file's first bytes, not its name.
// Throws Error with a one-line message naming the file for a missing, empty,
// truncated, corrupt, 16-bit or otherwise unsupported file.
Image read_image(const std::string &path);

// The format an output file gets from its name (.png, .jpg/.jpeg, .tif/.tiff,
// .pnm/.pgm/.ppm). Throws Error for any other name, so a job can refuse early.
FileFormat format_for_output(const std::string &path);

// Writes to a temporary file beside path and renames it over path once complete,
// so that a failed write never leaves a partial file under the requested name.
// Formats that cannot hold an alpha channel (JPEG, PNM) drop it; JPEG and PNM
// cannot hold CMYK and refuse it.
void write_image(const std::string &path, const Image &image);

// Per-format coders over an open stream. path only names the file in messages.
Image read_png(FILE *file, const std::string &path);
Image read_jpeg(FILE *file, const std::string &path);
Image read_tiff(const std::string &path);
Image read_pnm(FILE *file, const std::string &path);
void write_png(FILE *file, const Image &image, const std::string &path);
void write_jpeg(FILE *file, const Image &image, const std::string &path);
void write_tiff(int fd, const Image &image, const std::string &path);
void write_pnm(FILE *file, const Image &image, const std::string &path);

// Removes a temporary output that is still being written when the process is
// interrupted (SIGINT, SIGTERM, SIGHUP), then dies of the signal as usual. A
// signal whose disposition is SIG_IGN is left ignored.
void remove_partial_output_on_signals();

// The message for an input of more than 8 bits a sample.
std::string sixteen_bit_message(const std::string &path, int bits);

// The image without its alpha channel.
Image without_alpha(const Image &image);

} // namespace imageops
