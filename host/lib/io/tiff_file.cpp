// TIFF through libtiff, over the file's bytes in memory or, on output, straight into
// the new file (which libtiff seeks back in to link its directory): 8- and 16-bit input of any
// photometric libtiff can decode, output as grey, RGB or CMYK (separated). Pixels
// are read as stored in every layout and turned by the Orientation tag afterwards,
// like every other format's. A file of several pages gives its first, with a warning.
// EXIF travels through the main directory's descriptive tags and the EXIF and GPS
// directories (tiff_exif.h).
#include "error.h"
#include "file_bytes.h"
#include "image_codecs.h"
#include "tiff_exif.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdarg>
#include <cstring>
#include <memory>
#include <tiffio.h>
#include <unistd.h>

namespace imageops {

namespace {

// The file as libtiff's client I/O sees it: read from bytes, or written into out or
// into the new, empty file fd.
struct Stream {
    std::span<const uint8_t> bytes;
    std::vector<uint8_t> *out = nullptr;
    int fd = -1;
    uint64_t fd_size = 0;  // what has been written to fd: it started empty
    uint64_t at = 0;
    std::string error;                  // libtiff's first error
    std::vector<std::string> warnings;  // and its warnings
    std::string write_error;            // the system's reason a write to fd failed

    bool writing() const { return out || fd >= 0; }
    uint64_t size() const { return out ? out->size() : fd >= 0 ? fd_size : bytes.size(); }
};

tmsize_t stream_read(thandle_t h, void *buf, tmsize_t n)
{
    auto *s = static_cast<Stream *>(h);
    if (s->writing() || s->at >= s->bytes.size())
        return 0;
    uint64_t count = std::min<uint64_t>(static_cast<uint64_t>(n), s->bytes.size() - s->at);
    std::memcpy(buf, s->bytes.data() + s->at, count);
    s->at += count;
    return static_cast<tmsize_t>(count);
}

// Writes at the stream's position; libtiff takes a short count as the failure.
tmsize_t write_to_file(Stream &s, const void *buf, tmsize_t n)
{
    tmsize_t done = 0;
    while (done < n) {
        ssize_t w = pwrite(s.fd, static_cast<const uint8_t *>(buf) + done, static_cast<size_t>(n - done),
                           static_cast<off_t>(s.at + done));
        if (w < 0 && errno == EINTR)
            continue;
        if (w <= 0) {
            if (s.write_error.empty())
                s.write_error = w < 0 ? std::strerror(errno) : "nothing written";
            break;
        }
        done += w;
    }
    s.at += done;
    s.fd_size = std::max(s.fd_size, s.at);
    return done;
}

tmsize_t stream_write(thandle_t h, void *buf, tmsize_t n)
{
    auto *s = static_cast<Stream *>(h);
    if (s->fd >= 0)
        return write_to_file(*s, buf, n);
    if (!s->out)
        return 0;
    if (s->out->size() < s->at + n)
        s->out->resize(s->at + n);
    std::memcpy(s->out->data() + s->at, buf, n);
    s->at += n;
    return n;
}

toff_t stream_seek(thandle_t h, toff_t offset, int whence)
{
    auto *s = static_cast<Stream *>(h);
    uint64_t base = whence == SEEK_CUR ? s->at : whence == SEEK_END ? s->size() : 0;
    s->at = base + offset;
    return s->at;
}

int stream_close(thandle_t) { return 0; }
toff_t stream_size(thandle_t h) { return static_cast<Stream *>(h)->size(); }

int stream_map(thandle_t h, void **base, toff_t *size)
{
    auto *s = static_cast<Stream *>(h);
    if (s->writing())
        return 0;
    *base = const_cast<uint8_t *>(s->bytes.data());
    *size = s->bytes.size();
    return 1;
}

void stream_unmap(thandle_t, void *, toff_t) {}

std::string format_message(const char *format, va_list args)
{
    char text[512];
    std::vsnprintf(text, sizeof text, format, args);
    return one_line(text);
}

int on_error(TIFF *, void *user, const char *, const char *format, va_list args)
{
    auto *s = static_cast<Stream *>(user);
    std::string message = format_message(format, args);
    if (s->error.empty())
        s->error = message;
    return 1;
}

int on_warning(TIFF *, void *user, const char *, const char *format, va_list args)
{
    static_cast<Stream *>(user)->warnings.push_back(format_message(format, args));
    return 1;
}

struct TiffCloser {
    void operator()(TIFF *t) const { TIFFClose(t); }
};
struct OptionsRelease {
    void operator()(TIFFOpenOptions *o) const { TIFFOpenOptionsFree(o); }
};

std::unique_ptr<TIFF, TiffCloser> open_stream(Stream &stream, const std::string &name, const char *mode,
                                              int64_t max_alloc)
{
    std::unique_ptr<TIFFOpenOptions, OptionsRelease> options(TIFFOpenOptionsAlloc());
    // libtiff's own bound on any one allocation it makes (strip buffers, tag arrays).
    if (max_alloc > 0)
        TIFFOpenOptionsSetMaxSingleMemAlloc(options.get(), static_cast<tmsize_t>(max_alloc));
    TIFFOpenOptionsSetErrorHandlerExtR(options.get(), on_error, &stream);
    TIFFOpenOptionsSetWarningHandlerExtR(options.get(), on_warning, &stream);
    return std::unique_ptr<TIFF, TiffCloser>(TIFFClientOpenExt(name.c_str(), mode, &stream, stream_read, stream_write,
                                                               stream_seek, stream_close, stream_size, stream_map,
                                                               stream_unmap, options.get()));
}

// A decoding failure, with libtiff's first complaint when it made one.
[[noreturn]] void decode_failure(const InputFile &file, const Stream &stream)
{
    file.fail("truncated or corrupt TIFF file (" + (stream.error.empty() ? std::string("cannot decode") : stream.error) +
              ")");
}

// Deflate and LZW pack at most about 1400 bytes into one, PackBits 64: strips that
// together hold less than that share of the rows cannot be the image.
void check_strip_bytes(const InputFile &file, TIFF *tiff, int64_t raw_bytes)
{
    uint16_t compression = COMPRESSION_NONE;
    TIFFGetFieldDefaulted(tiff, TIFFTAG_COMPRESSION, &compression);
    int64_t ratio = compression == COMPRESSION_NONE                                       ? 1
                    : compression == COMPRESSION_PACKBITS                                 ? 64
                    : compression == COMPRESSION_LZW || compression == COMPRESSION_DEFLATE ||
                            compression == COMPRESSION_ADOBE_DEFLATE                       ? 1400
                                                                                           : 0;
    if (ratio == 0)
        return;
    // What each strip (or tile) really holds: its declared count, cut at the end of
    // the file.
    const bool tiled = TIFFIsTiled(tiff);
    uint64_t *counts = nullptr, *offsets = nullptr;
    if (!TIFFGetField(tiff, tiled ? TIFFTAG_TILEBYTECOUNTS : TIFFTAG_STRIPBYTECOUNTS, &counts) ||
        !TIFFGetField(tiff, tiled ? TIFFTAG_TILEOFFSETS : TIFFTAG_STRIPOFFSETS, &offsets) || !counts || !offsets)
        return;
    const uint64_t size = file.bytes.size();
    int64_t held = 0;
    uint32_t n = tiled ? TIFFNumberOfTiles(tiff) : TIFFNumberOfStrips(tiff);
    for (uint32_t i = 0; i < n; ++i)
        if (offsets[i] < size)
            held += static_cast<int64_t>(std::min<uint64_t>(counts[i], size - offsets[i]));
    if (held < raw_bytes / ratio)
        file.fail("truncated TIFF file (its strips hold " + std::to_string(held) + " bytes, too few for the image)");
}

// The common layouts read as stored: exact 8-bit samples or 16-bit ones rounded,
// alpha as written, contiguous or one plane after another.
void read_direct(const InputFile &file, TIFF *tiff, Stream &stream, Image &image, int bits, bool planar)
{
    const int ch = image.channels();
    const int bytes = bits / 8;
    const int planes = planar ? ch : 1;
    const int per_row = planar ? 1 : ch;
    const tmsize_t want = static_cast<tmsize_t>(image.width) * per_row * bytes;
    if (TIFFScanlineSize(tiff) != want)
        file.fail("corrupt TIFF file (row size does not match)");
    std::vector<uint8_t> row(static_cast<size_t>(want));
    for (int p = 0; p < planes; ++p)
        for (int y = 0; y < image.height; ++y) {
            if (TIFFReadScanline(tiff, row.data(), static_cast<uint32_t>(y), static_cast<uint16_t>(p)) < 0 ||
                !stream.error.empty())
                decode_failure(file, stream);
            uint8_t *d = image.row(y) + p;
            const int step = planar ? ch : 1;
            const size_t count = static_cast<size_t>(image.width) * per_row;
            for (size_t i = 0; i < count; ++i) {
                unsigned v = row[i];
                if (bytes == 2) {
                    uint16_t s;
                    std::memcpy(&s, &row[i * 2], 2); // libtiff gives samples in the host's order
                    v = sample_to_8(s);
                }
                d[i * step] = static_cast<uint8_t>(v);
            }
        }
}

// libtiff's RGBA reader decodes every other layout and photometric it knows into
// 8-bit RGBA, here in stored order; the image keeps what the file really had.
void read_through_rgba(const InputFile &file, TIFF *tiff, Stream &stream, Image &image)
{
    char message[1024] = "";
    TIFFRGBAImage reader;
    if (!TIFFRGBAImageOK(tiff, message) || !TIFFRGBAImageBegin(&reader, tiff, 0, message))
        file.fail(std::string("unsupported TIFF layout (") + message + ")");
    reader.req_orientation = ORIENTATION_TOPLEFT;
    reader.orientation = ORIENTATION_TOPLEFT; // as stored: the tag is applied afterwards
    std::vector<uint32_t> raster(size_t(image.width) * image.height);
    int ok = TIFFRGBAImageGet(&reader, raster.data(), image.width, image.height);
    TIFFRGBAImageEnd(&reader);
    if (!ok || !stream.error.empty())
        decode_failure(file, stream);
    const int ch = image.channels();
    for (int y = 0; y < image.height; ++y) {
        uint8_t *d = image.row(y);
        for (int x = 0; x < image.width; ++x) {
            uint32_t p = raster[size_t(y) * image.width + x];
            uint8_t rgba[4] = {uint8_t(TIFFGetR(p)), uint8_t(TIFFGetG(p)), uint8_t(TIFFGetB(p)), uint8_t(TIFFGetA(p))};
            if (image.colour == Colour::grey) {
                d[x * ch] = rgba[0];
                if (image.alpha)
                    d[x * ch + 1] = rgba[3];
            } else {
                std::memcpy(d + x * ch, rgba, ch);
            }
        }
    }
}

} // namespace

Image read_tiff(const InputFile &file)
{
    Stream stream;
    stream.bytes = file.bytes;
    auto tiff = open_stream(stream, file.name, "rm", file.options.limit_memory);
    if (!tiff)
        decode_failure(file, stream);
    TIFF *t = tiff.get();
    uint32_t width = 0, height = 0;
    uint16_t bits = 8, samples = 1, photometric = PHOTOMETRIC_MINISBLACK, extra_count = 0;
    uint16_t *extra = nullptr;
    TIFFGetField(t, TIFFTAG_IMAGEWIDTH, &width);
    TIFFGetField(t, TIFFTAG_IMAGELENGTH, &height);
    TIFFGetFieldDefaulted(t, TIFFTAG_BITSPERSAMPLE, &bits);
    TIFFGetFieldDefaulted(t, TIFFTAG_SAMPLESPERPIXEL, &samples);
    TIFFGetFieldDefaulted(t, TIFFTAG_PHOTOMETRIC, &photometric);
    TIFFGetFieldDefaulted(t, TIFFTAG_EXTRASAMPLES, &extra_count, &extra);
    if (bits > 16)
        file.fail(std::to_string(bits) + "-bit samples are not supported");
    uint16_t planar = PLANARCONFIG_CONTIG, inkset = INKSET_CMYK, orientation = ORIENTATION_TOPLEFT;
    TIFFGetFieldDefaulted(t, TIFFTAG_PLANARCONFIG, &planar);
    TIFFGetFieldDefaulted(t, TIFFTAG_INKSET, &inkset);
    TIFFGetFieldDefaulted(t, TIFFTAG_ORIENTATION, &orientation);
    int colour_samples = samples - extra_count;
    bool direct = (bits == 8 || bits == 16) && !TIFFIsTiled(t) && extra_count <= 1 &&
                  ((photometric == PHOTOMETRIC_MINISBLACK && colour_samples == 1) ||
                   (photometric == PHOTOMETRIC_RGB && colour_samples == 3) ||
                   (photometric == PHOTOMETRIC_SEPARATED && inkset == INKSET_CMYK && colour_samples == 4));
    Colour colour = colour_samples == 4 && direct ? Colour::cmyk
                    : (photometric == PHOTOMETRIC_MINISBLACK || photometric == PHOTOMETRIC_MINISWHITE) &&
                            colour_samples == 1
                        ? Colour::grey
                        : Colour::rgb;
    bool alpha = extra_count > 0;
    int channels = (colour == Colour::grey ? 1 : colour == Colour::rgb ? 3 : 4) + (alpha ? 1 : 0);
    // The image, plus a row buffer (direct) or the 4-byte raster of the RGBA reader.
    file.check_size(width, height, channels + (direct ? 0 : 4));
    check_strip_bytes(file, t, int64_t(width) * height * samples * std::max<int>(bits, 1) / 8);

    Image image = make_image(static_cast<int>(width), static_cast<int>(height), colour, alpha);
    if (direct)
        read_direct(file, t, stream, image, bits, planar == PLANARCONFIG_SEPARATE);
    else
        read_through_rgba(file, t, stream, image);
    image.orientation = orientation >= 1 && orientation <= 8 ? orientation : 1;

    uint32_t profile_len = 0;
    void *profile = nullptr;
    if (TIFFGetField(t, TIFFTAG_ICCPROFILE, &profile_len, &profile) && profile_len > 0) {
        auto *bytes = static_cast<uint8_t *>(profile);
        image.icc_profile.assign(bytes, bytes + profile_len);
    }
    uint32_t xmp_len = 0;
    void *xmp = nullptr;
    if (TIFFGetField(t, TIFFTAG_XMLPACKET, &xmp_len, &xmp) && xmp_len > 0)
        image.xmp.assign(static_cast<const char *>(xmp), xmp_len);
    float xres = 0, yres = 0;
    uint16_t unit = RESUNIT_INCH;
    if (TIFFGetField(t, TIFFTAG_XRESOLUTION, &xres) && TIFFGetField(t, TIFFTAG_YRESOLUTION, &yres) && xres > 0 &&
        yres > 0 && TIFFGetFieldDefaulted(t, TIFFTAG_RESOLUTIONUNIT, &unit) && unit != RESUNIT_NONE) {
        double per_inch = unit == RESUNIT_CENTIMETER ? 2.54 : 1.0;
        image.resolution = {xres * per_inch, yres * per_inch};
    }
    if (!TIFFLastDirectory(t)) {
        tdir_t pages = TIFFNumberOfDirectories(t);
        file.warn("TIFF file holds " + std::to_string(pages) + " pages; only the first is read");
    }
    // Last, as it moves libtiff on to the EXIF's own directories.
    image.exif = exif_from_tiff(file, t, image.orientation);
    // A tag libtiff had to drop (a profile cut short by the end of the file) is data
    // the file declares and does not hold: refused like any other truncation.
    for (const auto &w : stream.warnings)
        if (w.find("ICC") != std::string::npos || w.find("beyond end of file") != std::string::npos ||
            w.find("past end of file") != std::string::npos)
            file.fail("truncated or corrupt TIFF file (" + w + ")");
    return image;
}

namespace {

// Why writing failed: the system's reason when a write to the file failed (a full
// disk), else libtiff's.
[[noreturn]] void write_failure(const Stream &stream, const std::string &name)
{
    if (!stream.write_error.empty())
        throw Error(name + ": cannot write: " + stream.write_error);
    throw Error(name + ": cannot write TIFF (" + stream.error + ")");
}

void encode_tiff(Stream &stream, const Image &image, const std::string &name, const WriteOptions &options)
{
    auto tiff = open_stream(stream, name, "w", 0);
    if (!tiff)
        write_failure(stream, name);
    TIFF *t = tiff.get();
    start_tiff_with_exif(t, image.exif, stream.error);
    int ch = image.channels();
    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, uint32_t(image.width));
    TIFFSetField(t, TIFFTAG_IMAGELENGTH, uint32_t(image.height));
    TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, uint16_t(8));
    TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, uint16_t(ch));
    TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    switch (options.compression) {
    case TiffCompression::lzw:
        TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_LZW);
        TIFFSetField(t, TIFFTAG_PREDICTOR, PREDICTOR_HORIZONTAL);
        break;
    case TiffCompression::deflate:
        TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_ADOBE_DEFLATE);
        TIFFSetField(t, TIFFTAG_PREDICTOR, PREDICTOR_HORIZONTAL);
        break;
    case TiffCompression::none: TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_NONE); break;
    }
    TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, TIFFDefaultStripSize(t, 0));
    switch (image.colour) {
    case Colour::grey: TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK); break;
    case Colour::rgb: TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB); break;
    case Colour::cmyk:
        TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_SEPARATED);
        TIFFSetField(t, TIFFTAG_INKSET, INKSET_CMYK);
        break;
    }
    if (image.alpha) {
        uint16_t kind = EXTRASAMPLE_UNASSALPHA;
        TIFFSetField(t, TIFFTAG_EXTRASAMPLES, uint16_t(1), &kind);
    }
    if (image.orientation > 1 && image.orientation <= 8)
        TIFFSetField(t, TIFFTAG_ORIENTATION, uint16_t(image.orientation));
    if (!image.icc_profile.empty())
        TIFFSetField(t, TIFFTAG_ICCPROFILE, uint32_t(image.icc_profile.size()), image.icc_profile.data());
    if (!image.xmp.empty())
        TIFFSetField(t, TIFFTAG_XMLPACKET, uint32_t(image.xmp.size()), image.xmp.data());
    if (image.resolution.x > 0 && image.resolution.y > 0) {
        TIFFSetField(t, TIFFTAG_XRESOLUTION, float(image.resolution.x));
        TIFFSetField(t, TIFFTAG_YRESOLUTION, float(image.resolution.y));
        TIFFSetField(t, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH);
    }
    // The encoder works in place on the row it is given (the predictor), so each
    // row goes through a scratch copy and the image stays as it was.
    std::vector<uint8_t> scratch(image.row_bytes());
    for (int y = 0; y < image.height; ++y) {
        std::memcpy(scratch.data(), image.row(y), scratch.size());
        if (TIFFWriteScanline(t, scratch.data(), uint32_t(y), 0) < 0)
            write_failure(stream, name);
    }
    if (!TIFFFlush(t) || !stream.error.empty() || !stream.write_error.empty())
        write_failure(stream, name);
    tiff.reset();
    if (!stream.write_error.empty())
        write_failure(stream, name);
}

} // namespace

std::vector<uint8_t> write_tiff(const Image &image, const std::string &name, const WriteOptions &options)
{
    std::vector<uint8_t> out;
    // Room for the pixels as they are and the tags: the file then grows in place, where
    // doubling would copy the whole of it each time (16 MB for a 4 MP CMYK print).
    out.reserve(image.pixels.size() + image.icc_profile.size() + image.xmp.size() + 65536);
    Stream stream;
    stream.out = &out;
    encode_tiff(stream, image, name, options);
    return out;
}

void write_tiff_file(const Image &image, const OutputFile &file, const WriteOptions &options)
{
    Stream stream;
    stream.fd = file.fd;
    encode_tiff(stream, image, file.name, options);
}

} // namespace imageops
