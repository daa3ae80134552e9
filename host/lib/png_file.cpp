// PNG through libpng. libpng reports errors by longjmp, so the decoder keeps every
// C++ object it needs afterwards outside the setjmp frame and throws once back.
#include "error.h"
#include "image_file.h"

#include <csetjmp>
#include <memory>
#include <png.h>
#include <vector>

namespace imageops {

namespace {

struct PngMessage {
    char text[200] = "";
};

// The error handler registered with libpng. It finds the decoder's or encoder's PngMessage through
// the error pointer and copies the text, cut to 199 characters. It then jumps back to that
// function's setjmp, so it never returns to libpng.
void png_fail(png_structp png, png_const_charp message)
{
    auto *m = static_cast<PngMessage *>(png_get_error_ptr(png));
    std::snprintf(m->text, sizeof m->text, "%s", message);
    png_longjmp(png, 1);
}

// Warnings are dropped; only errors stop the read or write.
void png_quiet(png_structp, png_const_charp) {}

} // namespace

Image read_png(FILE *file, const std::string &path)
{
    PngMessage message;
    // Passing &message as the error pointer is how png_fail finds where to store the text.
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &message, png_fail, png_quiet);
    if (!png)
        throw Error(path + ": out of memory");
    png_infop info = png_create_info_struct(png);
    // Locals changed after setjmp have no reliable value once libpng jumps back, so
    // what the failure path destroys is reached through pointers set before it.
    auto image = std::make_unique<Image>();
    auto rows = std::make_unique<std::vector<png_bytep>>();
    // setjmp returns nonzero only when png_fail jumps back here. The libpng structures are then
    // destroyed, and the C++ exception is thrown from outside libpng's frames.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, &info, nullptr);
        throw Error(path + ": truncated or corrupt PNG file (" + message.text + ")");
    }
    png_init_io(png, file);
    png_read_info(png, info);
    png_uint_32 width = png_get_image_width(png, info);
    png_uint_32 height = png_get_image_height(png, info);
    int bits = png_get_bit_depth(png, info);
    int type = png_get_color_type(png, info);
    // Depths above 8 are refused before any transform is set. This throw and the next are ordinary
    // C++ throws, so the structures must be destroyed by hand first.
    if (bits > 8) {
        png_destroy_read_struct(&png, &info, nullptr);
        throw Error(sixteen_bit_message(path, bits));
    }
    try {
        check_dimensions(path.c_str(), width, height);
    } catch (...) {
        png_destroy_read_struct(&png, &info, nullptr);
        throw;
    }
    // Palette, 1/2/4-bit grey and tRNS transparency are all widened to 8-bit grey or RGB, with
    // alpha where needed. Interlace handling lets png_read_image return finished rows.
    // png_read_update_info makes the channel count reflect these transforms.
    if (type == PNG_COLOR_TYPE_PALETTE)
        png_set_palette_to_rgb(png);
    if (type == PNG_COLOR_TYPE_GRAY && bits < 8)
        png_set_expand_gray_1_2_4_to_8(png);
    if (png_get_valid(png, info, PNG_INFO_tRNS))
        png_set_tRNS_to_alpha(png);
    png_set_interlace_handling(png);
    png_read_update_info(png, info);
    int channels = png_get_channels(png, info);
    image->width = static_cast<int>(width);
    image->height = static_cast<int>(height);
    // 1 or 2 channels read as grey and 3 or 4 as RGB; the even counts carry alpha.
    image->colour = channels <= 2 ? Colour::grey : Colour::rgb;
    image->alpha = channels == 2 || channels == 4;
    image->pixels.resize(image->row_bytes() * height);
    // One pointer per row into the image's own pixels, so libpng decodes straight into them.
    rows->resize(height);
    for (png_uint_32 y = 0; y < height; ++y)
        (*rows)[y] = image->row(static_cast<int>(y));
    png_read_image(png, rows->data());
    png_read_end(png, nullptr);
    png_destroy_read_struct(&png, &info, nullptr);
    return std::move(*image);
}

void write_png(FILE *file, const Image &image, const std::string &path)
{
    PngMessage message;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &message, png_fail, png_quiet);
    if (!png)
        throw Error(path + ": out of memory");
    png_infop info = png_create_info_struct(png);
    std::unique_ptr<png_bytep[]> rows(new png_bytep[image.height]);
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        throw Error(path + ": cannot write PNG (" + message.text + ")");
    }
    png_init_io(png, file);
    // Grey images get a gray type and every other colour an RGB type, each with or without alpha.
    int type = image.colour == Colour::grey ? (image.alpha ? PNG_COLOR_TYPE_GRAY_ALPHA : PNG_COLOR_TYPE_GRAY)
                                            : (image.alpha ? PNG_COLOR_TYPE_RGB_ALPHA : PNG_COLOR_TYPE_RGB);
    // Always 8 bits per sample and not interlaced.
    png_set_IHDR(png, info, image.width, image.height, 8, type, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    for (int y = 0; y < image.height; ++y)
        rows[y] = const_cast<png_bytep>(image.row(y));
    png_write_image(png, rows.get());
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
}

} // namespace imageops
