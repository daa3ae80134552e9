// The per-format coders behind read_image and write_image. Readers work on the whole
// file in memory; writers return the whole file's bytes, and the PNM and TIFF ones can
// also write straight into the output file.
#pragma once

#include "file_bytes.h"
#include "image_file.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace imageops {

struct InputFile {
    std::span<const uint8_t> bytes;
    const std::string &name;  // names the file in messages
    const ReadOptions &options;

    // Throws Error naming the file when an image of this size, holding
    // bytes_per_pixel in memory as decoded, passes the caller's limits.
    void check_size(int64_t width, int64_t height, int64_t bytes_per_pixel) const;
    // Throws Error when the file is too short to hold what its header declares:
    // at least min_bytes in all.
    void check_length(int64_t min_bytes, const char *format) const;
    void warn(const std::string &message) const;
    [[noreturn]] void fail(const std::string &message) const;
};

Image read_png(const InputFile &file);
Image read_jpeg(const InputFile &file);
Image read_tiff(const InputFile &file);
Image read_pnm(const InputFile &file);
Image read_webp(const InputFile &file);
Image read_gif(const InputFile &file);
Image read_bmp(const InputFile &file);

std::vector<uint8_t> write_png(const Image &image, const std::string &name);
std::vector<uint8_t> write_jpeg(const Image &image, const std::string &name, const WriteOptions &options);
std::vector<uint8_t> write_tiff(const Image &image, const std::string &name, const WriteOptions &options);
std::vector<uint8_t> write_pnm(const Image &image, const std::string &name);
std::vector<uint8_t> write_webp(const Image &image, const std::string &name, const WriteOptions &options);

// The start of a PNM file (P and a kind from '1' to '6' first): the numbers it declares,
// -1 where one is missing or not a number, and where the samples begin.
struct PnmHeader {
    char kind = 0;
    long width = -1, height = -1, maxval = -1;
    size_t samples_at = 0;
};
PnmHeader read_pnm_header(std::span<const uint8_t> bytes);

// A raw 8-bit PNM (P5 or P6, maximum 255) read from the regular file path straight
// into the image's pixels, without the whole file in memory first. Nothing for any
// other file, and for one that reading whole would refuse but for its declared size
// (truncated, corrupt): read_image then reads it whole, with the usual messages.
std::optional<Image> read_raw_pnm_file(const std::string &path, const ReadOptions &options);

// A PNM file is this header followed by the image's pixels as they stand.
std::string pnm_header(const Image &image, const std::string &name);
// The bytes write_tiff returns, written into file, which must be seekable.
void write_tiff_file(const Image &image, const OutputFile &file, const WriteOptions &options);

// A 16-bit sample reduced to 8 bits, rounded to nearest.
inline uint8_t sample_to_8(unsigned v) { return static_cast<uint8_t>((v * 255 + 32767) / 65535); }

// A library's message as one line: line breaks and runs of white space become one space.
std::string one_line(const std::string &text);

} // namespace imageops
