/*
 * Opens image files and writes them in the format their name asks for. Reading checks the leading
 * bytes to pick a decoder, then turns the pixels upright by TIFF's own orientation or, failing
 * that, the EXIF one. Writing picks the format from the extension or the FORMAT:- form, drops what
 * the format cannot hold, and commits the file whole. PNM and TIFF are streamed into the file
 * rather than built in memory first. A temporary output is recorded in fixed static storage
 * between PartialOutputGuard's constructor and destructor, so an interrupting signal can unlink
 * it.
 */
#include "image_file.h"

#include "error.h"
#include "exif_data.h"
#include "file_bytes.h"
#include "image_codecs.h"
#include "orientation.h"

#include <algorithm>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <unistd.h>

namespace imageops {

namespace {

// The text after the last dot, lowercased, or empty when there is no dot in the last path
// component: "photo.JPG" gives "jpg", "v1.2/file" gives "" (the dot lies before the slash), and
// "name." gives "".
std::string lower_extension(const std::string &path)
{
    auto slash = path.find_last_of('/');
    auto dot = path.find_last_of('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash))
        return {};
    std::string ext = path.substr(dot + 1);
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
    return ext;
}

// The temporary output being written, for the signal handler: a fixed buffer, as
// a handler may only read memory that nothing allocates or frees under it.
char partial_output[PATH_MAX];
// Set only after partial_output holds the whole path, so the handler never unlinks a half-copied
// name.
volatile std::sig_atomic_t partial_output_set = 0;

// Restoring SIG_DFL and raising again makes the process end with the signal's own status, as it
// would without this handler.
void remove_partial_output(int signal)
{
    if (partial_output_set)
        unlink(partial_output);
    std::signal(signal, SIG_DFL);
    std::raise(signal);
}

// False for input shorter than the magic, so memcmp never reads past the bytes.
bool starts_with(std::span<const uint8_t> bytes, const char *magic, size_t size)
{
    return bytes.size() >= size && std::memcmp(bytes.data(), magic, size) == 0;
}

// Each test looks only at leading bytes, so the file name plays no part. WebP needs both "RIFF" at
// 0 and "WEBP" at 8, and PNM accepts P1 through P6. file.fail throws, so no return is needed after
// it.
Image decode_by_format(const InputFile &file)
{
    auto bytes = file.bytes;
    if (starts_with(bytes, "\x89PNG\r\n\x1a\n", 8))
        return read_png(file);
    if (starts_with(bytes, "\xff\xd8\xff", 3))
        return read_jpeg(file);
    if (starts_with(bytes, "II*\0", 4) || starts_with(bytes, "MM\0*", 4))
        return read_tiff(file);
    if (bytes.size() >= 12 && starts_with(bytes, "RIFF", 4) && std::memcmp(bytes.data() + 8, "WEBP", 4) == 0)
        return read_webp(file);
    if (starts_with(bytes, "GIF87a", 6) || starts_with(bytes, "GIF89a", 6))
        return read_gif(file);
    if (starts_with(bytes, "BM", 2))
        return read_bmp(file);
    if (bytes.size() >= 2 && bytes[0] == 'P' && bytes[1] >= '1' && bytes[1] <= '6')
        return read_pnm(file);
    file.fail("unsupported file format (expected PNG, JPEG, TIFF, PNM, WebP, GIF or BMP)");
}

} // namespace

PartialOutputGuard::PartialOutputGuard(const std::string &path)
{
    // snprintf always ends the buffer with a zero, even when the path is longer than PATH_MAX.
    std::snprintf(partial_output, sizeof partial_output, "%s", path.c_str());
    partial_output_set = 1;
}

PartialOutputGuard::~PartialOutputGuard() { partial_output_set = 0; }

// Collapses each run of newlines, returns, tabs and spaces into one space and drops any at either
// end: "a\n  b\t" becomes "a b". Leading runs are skipped because out is still empty.
std::string one_line(const std::string &text)
{
    std::string out;
    for (char c : text) {
        bool space = c == '\n' || c == '\r' || c == '\t' || c == ' ';
        if (space) {
            if (!out.empty() && out.back() != ' ')
                out += ' ';
        } else {
            out += c;
        }
    }
    while (!out.empty() && out.back() == ' ')
        out.pop_back();
    return out;
}

// The pixel limit is checked first, then the decoded size against limit_memory. With a 256 MiB
// limit, 10000x10000 at 3 bytes needs 300,000,000 bytes and is refused.
void InputFile::check_size(int64_t width, int64_t height, int64_t bytes_per_pixel) const
{
    check_dimensions(name.c_str(), width, height, options.limit_pixels);
    if (width * height * bytes_per_pixel > options.limit_memory)
        fail("image of " + std::to_string(width) + "x" + std::to_string(height) + " pixels needs more memory than the " +
             std::to_string(options.limit_memory) + "-byte limit");
}

// Lets a reader refuse a header whose declared image cannot fit in the bytes present, before it
// allocates pixels.
void InputFile::check_length(int64_t min_bytes, const char *format) const
{
    if (static_cast<int64_t>(bytes.size()) < min_bytes)
        fail(std::string("truncated ") + format + " file (" + std::to_string(bytes.size()) +
             " bytes cannot hold the image its header declares)");
}

// A warn callback in the options takes the line. Without one it goes to standard error.
void InputFile::warn(const std::string &message) const
{
    std::string line = name + ": " + one_line(message);
    if (options.warn)
        options.warn(line);
    else
        std::fprintf(stderr, "imageops: warning: %s\n", line.c_str());
}

// Always throws, so callers such as decode_by_format rely on it not returning.
void InputFile::fail(const std::string &message) const { throw Error(name + ": " + one_line(message)); }

// Copies the first out_ch bytes of each pixel, which drops the last sample: RGBA (4 bytes) becomes
// RGB (3). An image without alpha is returned as a copy.
Image without_alpha(const Image &image)
{
    if (!image.alpha)
        return image;
    Image out = make_image(image.width, image.height, image.colour, false);
    copy_metadata(image, out);
    int in_ch = image.channels(), out_ch = out.channels();
    for (int y = 0; y < image.height; ++y) {
        const uint8_t *s = image.row(y);
        uint8_t *d = out.row(y);
        for (int x = 0; x < image.width; ++x)
            std::memcpy(d + x * out_ch, s + x * in_ch, out_ch);
    }
    return out;
}

Image decode_image(std::span<const uint8_t> bytes, const std::string &name, const ReadOptions &options)
{
    // Refused here so that no decoder has to handle zero bytes.
    if (bytes.empty())
        throw Error(name + ": file is empty");
    InputFile file{bytes, name, options};
    Image image = decode_by_format(file);
    // One rule for every format: TIFF's own Orientation tag (set by its reader), else
    // the EXIF's.
    if (image.orientation == 1 && !image.exif.empty())
        image.orientation = exif_orientation(image.exif);
    // With apply_orientation false, the pixels stay as stored and image.orientation keeps the
    // value found above.
    if (!options.apply_orientation || image.orientation == 1)
        return image;
    const int stored = image.orientation;
    Image upright = turned_upright(image, stored);
    // The EXIF tag is reset to 1 so a viewer does not turn the already upright pixels a second
    // time.
    if (!upright.exif.empty() && exif_orientation(upright.exif) != 1)
        upright.exif = exif_with_orientation(upright.exif, 1);
    return upright;
}

Image read_image(const std::string &path, const ReadOptions &options)
{
    // Standard input never takes the raw PNM path. When read_raw_pnm_file yields an image, it is
    // returned and the bytes are not read.
    if (path != "-")
        if (auto image = read_raw_pnm_file(path, options))
            return std::move(*image);
    std::string name = path == "-" ? std::string("standard input") : path;
    std::vector<uint8_t> bytes = read_file_bytes(path, options.limit_memory);
    return decode_image(bytes, name, options);
}

void remove_partial_output_on_signals()
{
    // A signal the user set to be ignored (nohup, a shell's background job) stays
    // ignored: the run must survive it.
    for (int signal : {SIGINT, SIGTERM, SIGHUP}) {
        struct sigaction current {};
        // Only the disposition is queried here (null new action), and no handler replaces SIG_IGN.
        if (sigaction(signal, nullptr, &current) == 0 && current.sa_handler == SIG_IGN)
            continue;
        std::signal(signal, remove_partial_output);
    }
}

FileFormat format_for_output(const std::string &path)
{
    std::string ext;
    if (path == "-")
        return FileFormat::png;
    // "jpg:-" takes its format from the text before ":-". A bare "-" was already taken as PNG
    // above.
    if (path.ends_with(":-")) {
        ext = path.substr(0, path.size() - 2);
        std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
    } else {
        ext = lower_extension(path);
    }
    // GIF and BMP are input-only, so their extensions fall through to the error.
    if (ext == "png")
        return FileFormat::png;
    if (ext == "jpg" || ext == "jpeg")
        return FileFormat::jpeg;
    if (ext == "tif" || ext == "tiff")
        return FileFormat::tiff;
    if (ext == "pnm" || ext == "pgm" || ext == "ppm")
        return FileFormat::pnm;
    if (ext == "webp")
        return FileFormat::webp;
    throw Error(path + ": cannot tell the output format from the name (use .png, .jpg, .tif, .pnm or .webp)");
}

void check_output(const std::string &path)
{
    // Called only for its throw on a name of no known format.
    format_for_output(path);
    check_writable(path);
}

namespace {

// The image as the format can hold it: without its alpha channel for JPEG and PNM,
// kept in flattened. Throws Error for CMYK in any format but TIFF.
const Image &encodable(const Image &image, FileFormat format, const std::string &name, Image &flattened)
{
    if (image.colour == Colour::cmyk && format != FileFormat::tiff)
        throw Error(name + ": CMYK output needs a TIFF file (.tif)");
    // PNG, TIFF and WebP keep alpha. The returned reference may point into flattened, so the
    // caller's flattened must outlive it.
    if (!image.alpha || (format != FileFormat::jpeg && format != FileFormat::pnm))
        return image;
    flattened = without_alpha(image);
    return flattened;
}

} // namespace

std::vector<uint8_t> encode_image(const Image &image, FileFormat format, const std::string &name,
                                  const WriteOptions &options)
{
    Image flattened;
    const Image &out = encodable(image, format, name, flattened);
    switch (format) {
    case FileFormat::png: return write_png(out, name);
    case FileFormat::jpeg: return write_jpeg(out, name, options);
    case FileFormat::tiff: return write_tiff(out, name, options);
    case FileFormat::webp: return write_webp(out, name, options);
    // PNM leaves the switch, so write_pnm also receives any format value the cases do not name.
    case FileFormat::pnm: break;
    }
    return write_pnm(out, name);
}

void write_image(const std::string &path, const Image &image, const WriteOptions &options)
{
    FileFormat format = format_for_output(path);
    std::string name = is_standard_stream(path) ? std::string("standard output") : path;
    if (format != FileFormat::pnm && format != FileFormat::tiff) {
        // PNG, JPEG and WebP are encoded whole, then committed in one piece.
        commit_file_bytes(path, encode_image(image, format, name, options));
        return;
    }
    // PNM and TIFF go into the file as they are encoded, not through a second copy of
    // the whole file in memory (tens of megabytes for a photograph).
    Image flattened;
    const Image &out = encodable(image, format, name, flattened);
    if (format == FileFormat::pnm) {
        // The header goes in first, then the pixel buffer in a single write.
        std::string header = pnm_header(out, name);
        commit_file(path, [&](const OutputFile &file) {
            file.write({reinterpret_cast<const uint8_t *>(header.data()), header.size()});
            file.write(out.pixels);
        });
        return;
    }
    commit_file(path, [&](const OutputFile &file) {
        // libtiff seeks back to link its directory: a pipe or device gets the file
        // encoded in memory first.
        if (file.seekable)
            write_tiff_file(out, file, options);
        else
            file.write(write_tiff(out, name, options));
    });
}

} // namespace imageops
