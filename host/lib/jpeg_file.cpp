// JPEG through libjpeg(-turbo). Errors arrive by longjmp as with libpng; a file that
// ends early is only a warning to libjpeg (it pads with grey), and is refused here.
#include "error.h"
#include "image_file.h"

#include <csetjmp>
#include <cstdio>
#include <jerror.h>
#include <jpeglib.h>
#include <memory>

namespace imageops {

namespace {

// The reinterpret_casts below rely on mgr being the first member, which lets libjpeg's error
// pointer be turned back into JpegErrors; text receives the formatted message.
struct JpegErrors {
    jpeg_error_mgr mgr;
    std::jmp_buf jump;
    char text[JMSG_LENGTH_MAX] = "";
    bool ended_early = false;
};

// Replaces error_exit: it formats the message into text and jumps back to the setjmp in the reader
// or writer, never returning to libjpeg.
void jpeg_fail(j_common_ptr info)
{
    auto *errors = reinterpret_cast<JpegErrors *>(info->err);
    info->err->format_message(info, errors->text);
    std::longjmp(errors->jump, 1);
}

// Level below 0 marks a warning; only the premature-end warning is recorded, and every other
// message is dropped.
void jpeg_note(j_common_ptr info, int level)
{
    auto *errors = reinterpret_cast<JpegErrors *>(info->err);
    if (level < 0 && info->err->msg_code == JWRN_JPEG_EOF)
        errors->ended_early = true;
}

} // namespace

Image read_jpeg(FILE *file, const std::string &path)
{
    jpeg_decompress_struct info;
    JpegErrors errors;
    info.err = jpeg_std_error(&errors.mgr);
    errors.mgr.error_exit = jpeg_fail;
    errors.mgr.emit_message = jpeg_note;
    auto image = std::make_unique<Image>();
    auto problem = std::make_unique<std::string>();
    // setjmp returns 0 the first time and non-zero after jpeg_fail jumps here, which destroys the
    // decompressor and throws with libjpeg's message.
    if (setjmp(errors.jump)) {
        jpeg_destroy_decompress(&info);
        throw Error(path + ": truncated or corrupt JPEG file (" + errors.text + ")");
    }
    jpeg_create_decompress(&info);
    jpeg_stdio_src(&info, file);
    jpeg_read_header(&info, TRUE);
    // The header is checked for precision above 8 bits, CMYK or YCCK, and the dimensions; any
    // message is collected first so the decompressor is destroyed before the throw.
    if (info.data_precision > 8) {
        *problem = sixteen_bit_message(path, info.data_precision);
    } else if (info.jpeg_color_space == JCS_CMYK || info.jpeg_color_space == JCS_YCCK) {
        *problem = path + ": CMYK JPEG input is not supported";
    } else {
        try {
            check_dimensions(path.c_str(), info.image_width, info.image_height);
        } catch (const Error &e) {
            *problem = e.what();
        }
    }
    if (!problem->empty()) {
        jpeg_destroy_decompress(&info);
        throw Error(*problem);
    }
    // One component decodes as grey; anything else is converted to RGB by libjpeg.
    info.out_color_space = info.num_components == 1 ? JCS_GRAYSCALE : JCS_RGB;
    jpeg_start_decompress(&info);
    image->width = static_cast<int>(info.output_width);
    image->height = static_cast<int>(info.output_height);
    image->colour = info.output_components == 1 ? Colour::grey : Colour::rgb;
    image->pixels.resize(image->row_bytes() * image->height);
    // Reads one scanline per call directly into the image's row.
    while (info.output_scanline < info.output_height) {
        JSAMPROW row = image->row(static_cast<int>(info.output_scanline));
        jpeg_read_scanlines(&info, &row, 1);
    }
    jpeg_finish_decompress(&info);
    jpeg_destroy_decompress(&info);
    // libjpeg fills missing data with grey and only warns, so the flag set by jpeg_note turns that
    // into an error after cleanup.
    if (errors.ended_early)
        throw Error(path + ": truncated JPEG file (the image data ends early)");
    return std::move(*image);
}

void write_jpeg(FILE *file, const Image &image, const std::string &path)
{
    jpeg_compress_struct info;
    JpegErrors errors;
    info.err = jpeg_std_error(&errors.mgr);
    errors.mgr.error_exit = jpeg_fail;
    errors.mgr.emit_message = jpeg_note;
    if (setjmp(errors.jump)) {
        jpeg_destroy_compress(&info);
        throw Error(path + ": cannot write JPEG (" + errors.text + ")");
    }
    jpeg_create_compress(&info);
    jpeg_stdio_dest(&info, file);
    info.image_width = image.width;
    info.image_height = image.height;
    info.input_components = image.colour_channels();
    info.in_color_space = image.colour == Colour::grey ? JCS_GRAYSCALE : JCS_RGB;
    jpeg_set_defaults(&info);
    // Quality is fixed at 92; TRUE limits the quantisation tables to baseline values.
    jpeg_set_quality(&info, 92, TRUE);
    jpeg_start_compress(&info, TRUE);
    while (info.next_scanline < info.image_height) {
        // The const_cast is needed because libjpeg's row type is non-const.
        JSAMPROW row = const_cast<JSAMPROW>(image.row(static_cast<int>(info.next_scanline)));
        jpeg_write_scanlines(&info, &row, 1);
    }
    jpeg_finish_compress(&info);
    jpeg_destroy_compress(&info);
}

} // namespace imageops
