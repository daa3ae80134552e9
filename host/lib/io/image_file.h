// Reading and writing image files: PNG, JPEG, TIFF, PNM and WebP both ways, GIF and
// BMP on input; 8 bits a sample in memory (16-bit PNG and TIFF are reduced on reading).
#pragma once

#include "image.h"

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

namespace imageops {

enum class FileFormat { png, jpeg, tiff, pnm, webp };

// Limits a reader holds to before it spends memory: the pixel count a file may
// declare and the memory its decoding may take (the decoded pixels and the
// decoder's own working memory), both checked from the header.
constexpr int64_t default_limit_pixels = int64_t(1) << 27;  // 128 Mpx
constexpr int64_t default_limit_memory = int64_t(1) << 30;  // 1 GiB

struct ReadOptions {
    int64_t limit_pixels = default_limit_pixels;
    int64_t limit_memory = default_limit_memory;
    // Turn the pixels upright as the file's orientation (EXIF or TIFF) says; when
    // false they stay as stored and Image::orientation keeps the file's value.
    bool apply_orientation = true;
    // Told of what was read but not kept (pages after the first); null: standard error.
    std::function<void(const std::string &)> warn;
};

enum class ChromaSubsampling { s444, s422, s420 };

// TIFF's compression: LZW and Deflate with the horizontal predictor, or none (the
// fastest to write and to read, at the full size of the pixels).
enum class TiffCompression { lzw, deflate, none };

struct WriteOptions {
    int quality = 92;  // JPEG and WebP, 1 to 100
    ChromaSubsampling subsampling = ChromaSubsampling::s420;  // JPEG
    TiffCompression compression = TiffCompression::lzw;       // TIFF
};

// The name that stands for standard input or output.
inline bool is_standard_stream(const std::string &path) { return path == "-" || path.ends_with(":-"); }

// Reads the whole file ("-": standard input, read to its end first). The format is
// told by the file's first bytes, not its name. Throws Error with a one-line message
// naming the file for a missing, empty, truncated, corrupt, oversized or otherwise
// unsupported file.
Image read_image(const std::string &path, const ReadOptions &options = {});

// The same from bytes in memory; name only names the file in messages.
Image decode_image(std::span<const uint8_t> bytes, const std::string &name, const ReadOptions &options = {});

// The format an output file gets from its name (.png, .jpg/.jpeg, .tif/.tiff,
// .pnm/.pgm/.ppm, .webp); standard output is "-" (PNG) or FORMAT:- (png:-, jpg:-,
// tif:-, pnm:-, webp:-). Throws Error for any other name, so a job can refuse early.
FileFormat format_for_output(const std::string &path);

// Refuses, before any work is done, an output that cannot be written: a name of no
// known format, a directory that is missing or not writable, a target that is a
// directory or read-only.
void check_output(const std::string &path);

// Encodes the image (PNM and TIFF straight into the new file, the other formats whole
// in memory first) and puts it in place so that the name holds either its old content
// or the whole new file, even after a crash or a failure half way: an unnamed file
// in the target's directory, flushed to disk and linked in at the end (a named
// temporary file renamed over the target where the file system cannot do that). An
// existing target keeps its permissions; a symbolic link's target is replaced, not
// the link. Formats that cannot hold an alpha channel (JPEG, PNM) drop it; only TIFF
// holds CMYK. The profile, EXIF, XMP and resolution go wherever the format holds them.
void write_image(const std::string &path, const Image &image, const WriteOptions &options = {});

// The file's bytes for the image in the given format; name only names it in messages.
std::vector<uint8_t> encode_image(const Image &image, FileFormat format, const std::string &name,
                                  const WriteOptions &options = {});

// Removes a temporary output that is still being written when the process is
// interrupted (SIGINT, SIGTERM, SIGHUP), then dies of the signal as usual. A
// signal whose disposition is SIG_IGN is left ignored.
void remove_partial_output_on_signals();

// The image without its alpha channel.
Image without_alpha(const Image &image);

} // namespace imageops
