// PNG through libpng. libpng reports errors by longjmp, so the coders keep every C++
// object they need afterwards outside the setjmp frame and throw once back.
#include "error.h"
#include "image_codecs.h"

#include <cmath>
#include <csetjmp>
#include <cstring>
#include <memory>
#include <png.h>
#include <vector>

namespace imageops {

namespace {

constexpr double metres_per_inch = 0.0254;

struct PngMessage {
    char text[200] = "";
};

void png_fail(png_structp png, png_const_charp message)
{
    auto *m = static_cast<PngMessage *>(png_get_error_ptr(png));
    std::snprintf(m->text, sizeof m->text, "%s", message);
    png_longjmp(png, 1);
}

void png_quiet(png_structp, png_const_charp) {}

struct MemoryReader {
    std::span<const uint8_t> bytes;
    size_t at = 0;
};

void read_from_memory(png_structp png, png_bytep out, size_t length)
{
    auto *r = static_cast<MemoryReader *>(png_get_io_ptr(png));
    if (length > r->bytes.size() - r->at)
        png_error(png, "the file ends early");
    std::memcpy(out, r->bytes.data() + r->at, length);
    r->at += length;
}

void write_to_memory(png_structp png, png_bytep data, size_t length)
{
    auto *out = static_cast<std::vector<uint8_t> *>(png_get_io_ptr(png));
    out->insert(out->end(), data, data + length);
}

void flush_nothing(png_structp) {}

// The metadata PNG holds beside the pixels: iCCP, eXIf, the XMP iTXt and pHYs.
void read_metadata(png_structp png, png_infop info, Image &image)
{
    png_charp name = nullptr;
    int compression = 0;
    png_bytep profile = nullptr;
    png_uint_32 length = 0;
    if (png_get_iCCP(png, info, &name, &compression, &profile, &length) && length > 0)
        image.icc_profile.assign(profile, profile + length);
    png_bytep exif = nullptr;
    png_uint_32 exif_length = 0;
    if (png_get_eXIf_1(png, info, &exif_length, &exif) && exif_length > 0)
        image.exif.assign(exif, exif + exif_length);
    png_textp text = nullptr;
    int count = 0;
    if (png_get_text(png, info, &text, &count) > 0)
        for (int i = 0; i < count; ++i)
            if (std::strcmp(text[i].key, "XML:com.adobe.xmp") == 0 && text[i].text)
                image.xmp.assign(text[i].text, text[i].compression >= PNG_ITXT_COMPRESSION_NONE ? text[i].itxt_length
                                                                                               : text[i].text_length);
    png_uint_32 x = 0, y = 0;
    int unit = 0;
    if (png_get_pHYs(png, info, &x, &y, &unit) && unit == PNG_RESOLUTION_METER && x > 0 && y > 0)
        image.resolution = {x * metres_per_inch, y * metres_per_inch};
}

// Every chunk's declared length against the bytes after it, before libpng sees the
// file: libpng allocates some chunks (eXIf) at their declared length first.
void check_chunk_lengths(const InputFile &file)
{
    const auto bytes = file.bytes;
    size_t at = 8;
    while (at + 8 <= bytes.size()) {
        uint64_t length = uint64_t(bytes[at]) << 24 | bytes[at + 1] << 16 | bytes[at + 2] << 8 | bytes[at + 3];
        uint64_t left = bytes.size() - at - 8;
        if (length + 4 > left)
            file.fail("truncated or corrupt PNG file (a chunk declares " + std::to_string(length) +
                      " bytes where the file holds " + std::to_string(left < 4 ? 0 : left - 4) + ")");
        if (std::memcmp(bytes.data() + at + 4, "IEND", 4) == 0)
            return;
        at += 12 + length;
    }
}

} // namespace

Image read_png(const InputFile &file)
{
    check_chunk_lengths(file);
    PngMessage message;
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &message, png_fail, png_quiet);
    if (!png)
        file.fail("out of memory");
    png_infop info = png_create_info_struct(png);
    MemoryReader reader{file.bytes.subspan(8)};
    // Locals changed after setjmp have no reliable value once libpng jumps back, so
    // what the failure path destroys is reached through pointers set before it.
    auto image = std::make_unique<Image>();
    auto rows = std::make_unique<std::vector<png_bytep>>();
    auto problem = std::make_unique<std::string>();
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, &info, nullptr);
        if (!problem->empty())
            throw Error(*problem);
        file.fail(std::string("truncated or corrupt PNG file (") + message.text + ")");
    }
    png_set_read_fn(png, &reader, read_from_memory);
    png_set_sig_bytes(png, 8);
    // libpng's own limits: its bound on the sides (ours, lower, is checked from the
    // header below with a plainer message), no ancillary chunk (a profile, text)
    // larger than the memory limit, and only so many of them.
    png_set_user_limits(png, PNG_USER_WIDTH_MAX, PNG_USER_HEIGHT_MAX);
    png_set_chunk_malloc_max(png, static_cast<png_alloc_size_t>(file.options.limit_memory));
    png_set_chunk_cache_max(png, 1000);
    png_read_info(png, info);
    png_uint_32 width = png_get_image_width(png, info);
    png_uint_32 height = png_get_image_height(png, info);
    int bits = png_get_bit_depth(png, info);
    int type = png_get_color_type(png, info);
    try {
        int channels = png_get_channels(png, info) + (png_get_valid(png, info, PNG_INFO_tRNS) ? 1 : 0);
        if (type == PNG_COLOR_TYPE_PALETTE)
            channels = png_get_valid(png, info, PNG_INFO_tRNS) ? 4 : 3;
        file.check_size(width, height, channels);
        // Deflate packs at most 1032 bytes into one, so a file shorter than the
        // filtered rows over 1032 cannot hold them: refused before allocating.
        int64_t raw = (int64_t(png_get_rowbytes(png, info)) + 1) * height;
        file.check_length(8 + raw / 1032, "PNG");
    } catch (const Error &e) {
        *problem = e.what();
        png_longjmp(png, 1);
    }
    if (type == PNG_COLOR_TYPE_PALETTE)
        png_set_palette_to_rgb(png);
    if (type == PNG_COLOR_TYPE_GRAY && bits < 8)
        png_set_expand_gray_1_2_4_to_8(png);
    if (png_get_valid(png, info, PNG_INFO_tRNS))
        png_set_tRNS_to_alpha(png);
    if (bits == 16)
        png_set_scale_16(png); // rounded to nearest, not cut
    png_set_interlace_handling(png);
    png_read_update_info(png, info);
    int channels = png_get_channels(png, info);
    image->width = static_cast<int>(width);
    image->height = static_cast<int>(height);
    image->colour = channels <= 2 ? Colour::grey : Colour::rgb;
    image->alpha = channels == 2 || channels == 4;
    image->pixels.resize(image->row_bytes() * height);
    rows->resize(height);
    for (png_uint_32 y = 0; y < height; ++y)
        (*rows)[y] = image->row(static_cast<int>(y));
    png_read_image(png, rows->data());
    png_read_end(png, info);
    read_metadata(png, info, *image);
    png_destroy_read_struct(&png, &info, nullptr);
    return std::move(*image);
}

std::vector<uint8_t> write_png(const Image &image, const std::string &name)
{
    if (image.colour == Colour::cmyk)
        throw Error(name + ": CMYK output needs a TIFF file (.tif)");
    PngMessage message;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &message, png_fail, png_quiet);
    if (!png)
        throw Error(name + ": out of memory");
    png_infop info = png_create_info_struct(png);
    auto out = std::make_unique<std::vector<uint8_t>>();
    auto rows = std::make_unique<std::vector<png_bytep>>(image.height);
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        throw Error(name + ": cannot write PNG (" + one_line(message.text) + ")");
    }
    png_set_write_fn(png, out.get(), write_to_memory, flush_nothing);
    int type = image.colour == Colour::grey ? (image.alpha ? PNG_COLOR_TYPE_GRAY_ALPHA : PNG_COLOR_TYPE_GRAY)
                                            : (image.alpha ? PNG_COLOR_TYPE_RGB_ALPHA : PNG_COLOR_TYPE_RGB);
    png_set_IHDR(png, info, image.width, image.height, 8, type, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    // A profile libpng finds unfit for the image (a CMYK or broken one) is left out
    // rather than failing the write.
    png_set_benign_errors(png, 1);
    if (!image.icc_profile.empty())
        png_set_iCCP(png, info, "icc", PNG_COMPRESSION_TYPE_BASE, image.icc_profile.data(),
                     static_cast<png_uint_32>(image.icc_profile.size()));
    if (!image.exif.empty())
        png_set_eXIf_1(png, info, static_cast<png_uint_32>(image.exif.size()), const_cast<uint8_t *>(image.exif.data()));
    png_text xmp{};
    if (!image.xmp.empty()) {
        xmp.compression = PNG_ITXT_COMPRESSION_NONE;
        xmp.key = const_cast<char *>("XML:com.adobe.xmp");
        xmp.text = const_cast<char *>(image.xmp.c_str());
        xmp.itxt_length = image.xmp.size();
        png_set_text(png, info, &xmp, 1);
    }
    if (image.resolution.x > 0 && image.resolution.y > 0)
        png_set_pHYs(png, info, static_cast<png_uint_32>(std::lround(image.resolution.x / metres_per_inch)),
                     static_cast<png_uint_32>(std::lround(image.resolution.y / metres_per_inch)), PNG_RESOLUTION_METER);
    png_write_info(png, info);
    for (int y = 0; y < image.height; ++y)
        (*rows)[y] = const_cast<png_bytep>(image.row(y));
    png_write_image(png, rows->data());
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return std::move(*out);
}

} // namespace imageops
