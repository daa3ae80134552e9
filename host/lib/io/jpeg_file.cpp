// JPEG through libjpeg(-turbo). Errors arrive by longjmp as with libpng. libjpeg
// only warns of corrupt data (a file that ends early, a bad code, bytes before a
// marker) and pads or guesses; every such warning is refused here as an error, the
// first one stopping the decoder before it spends more time on the file.
#include "error.h"
#include "exif_data.h"
#include "image_codecs.h"

#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <jerror.h>
#include <jpeglib.h>
#include <memory>

namespace imageops {

namespace {

// sizeof counts the terminating zero, which the XMP marker carries after its namespace, so the
// zero is matched on reading and written back.
constexpr char xmp_head[] = "http://ns.adobe.com/xap/1.0/";  // followed by its terminating zero
constexpr size_t xmp_head_size = sizeof xmp_head;
// Converts JFIF dots per centimetre to per inch: 118 per cm gives 299.72 dpi.
constexpr double cm_per_inch = 2.54;

// mgr must stay the first member: info->err points at it, and jpeg_fail casts that pointer back to
// the whole struct to reach jump and text.
struct JpegErrors {
    jpeg_error_mgr mgr;
    std::jmp_buf jump;
    char text[JMSG_LENGTH_MAX] = "";
};

// Never returns, as libjpeg requires of error_exit. It jumps to the setjmp in read_jpeg or
// write_jpeg, whichever is running.
void jpeg_fail(j_common_ptr info)
{
    auto *errors = reinterpret_cast<JpegErrors *>(info->err);
    info->err->format_message(info, errors->text);
    std::longjmp(errors->jump, 1);
}

// Level -1 is a warning: libjpeg's word for corrupt data it would work around.
void jpeg_note(j_common_ptr info, int level)
{
    // Levels 0 and up are trace messages and are dropped silently; only warnings stop the coder.
    if (level < 0)
        jpeg_fail(info);
}

// A progressive JPEG may hold any number of scans, each a pass over the whole image;
// a few hundred bytes of tiny scans can keep the decoder busy for minutes. Real
// files have a dozen or so.
constexpr int max_scans = 256;

// Called by libjpeg as decoding progresses. Its own text replaces libjpeg's, so read_jpeg reports
// "truncated or corrupt JPEG file (more than 256 scans)".
void count_scans(j_common_ptr info)
{
    auto *d = reinterpret_cast<j_decompress_ptr>(info);
    if (d->input_scan_number > max_scans) {
        auto *errors = reinterpret_cast<JpegErrors *>(info->err);
        std::snprintf(errors->text, sizeof errors->text, "more than %d scans", max_scans);
        std::longjmp(errors->jump, 1);
    }
}

bool marker_starts(const jpeg_marker_struct *m, const char *head, size_t size)
{
    return m->data_length >= size && std::memcmp(m->data, head, size) == 0;
}

// Keeps only the first EXIF and the first XMP APP1 marker, each without its identifying head. The
// ICC profile comes from APP2 markers, which read_jpeg must have saved. Resolution is taken only
// from a JFIF marker with a real unit, since unit 0 gives only an aspect ratio.
void read_metadata(jpeg_decompress_struct &info, Image &image)
{
    JOCTET *profile = nullptr;
    unsigned int length = 0;
    // libjpeg allocates the joined profile with malloc, so it is freed with free after copying.
    if (jpeg_read_icc_profile(&info, &profile, &length) && profile) {
        image.icc_profile.assign(profile, profile + length);
        std::free(profile);
    }
    for (auto *m = info.marker_list; m; m = m->next) {
        if (m->marker != JPEG_APP0 + 1)
            continue;
        if (image.exif.empty() && marker_starts(m, exif_jpeg_head, exif_jpeg_head_size))
            image.exif.assign(m->data + exif_jpeg_head_size, m->data + m->data_length);
        else if (image.xmp.empty() && marker_starts(m, xmp_head, xmp_head_size))
            image.xmp.assign(reinterpret_cast<const char *>(m->data) + xmp_head_size, m->data_length - xmp_head_size);
    }
    if (info.saw_JFIF_marker && info.X_density > 0 && info.Y_density > 0 && info.density_unit != 0) {
        double per_inch = info.density_unit == 2 ? cm_per_inch : 1.0;
        image.resolution = {info.X_density * per_inch, info.Y_density * per_inch};
    }
}

} // namespace

Image read_jpeg(const InputFile &file)
{
    jpeg_decompress_struct info;
    JpegErrors errors;
    info.err = jpeg_std_error(&errors.mgr);
    errors.mgr.error_exit = jpeg_fail;
    errors.mgr.emit_message = jpeg_note;
    auto image = std::make_unique<Image>();
    auto problem = std::make_unique<std::string>();
    // Reached again by a longjmp from jpeg_fail, count_scans or the catch below. A message from
    // the size and format checks wins over libjpeg's text. problem and image live on the heap, so
    // their contents stay reliable after the jump.
    if (setjmp(errors.jump)) {
        jpeg_destroy_decompress(&info);
        if (!problem->empty())
            throw Error(*problem);
        file.fail(std::string("truncated or corrupt JPEG file (") + errors.text + ")");
    }
    jpeg_create_decompress(&info);
    jpeg_progress_mgr scans{};
    scans.progress_monitor = count_scans;
    info.progress = &scans;
    // Hands the memory limit to libjpeg's memory manager.
    info.mem->max_memory_to_use = static_cast<long>(file.options.limit_memory);
    // Decodes straight from the caller's bytes without copying them.
    jpeg_mem_src(&info, file.bytes.data(), static_cast<unsigned long>(file.bytes.size()));
    // Markers must be saved before jpeg_read_header: APP1 for EXIF and XMP, APP2 for the ICC
    // profile. 0xffff is the most one marker can hold.
    jpeg_save_markers(&info, JPEG_APP0 + 1, 0xffff);
    jpeg_save_markers(&info, JPEG_APP0 + 2, 0xffff);
    jpeg_read_header(&info, TRUE);
    // file.fail throws, and a C++ exception must not leave libjpeg's state half set up. It is
    // caught, stored in problem, and turned into the same longjmp cleanup path.
    try {
        if (info.data_precision > 8)
            file.fail(std::to_string(info.data_precision) + "-bit JPEG files are not supported");
        if (info.jpeg_color_space == JCS_CMYK || info.jpeg_color_space == JCS_YCCK)
            file.fail("CMYK JPEG input is not supported");
        // 1 byte per pixel for grey, otherwise 3, because every other source is converted to RGB
        // below.
        file.check_size(info.image_width, info.image_height, info.num_components == 1 ? 1 : 3);
    } catch (const Error &e) {
        *problem = e.what();
        std::longjmp(errors.jump, 1);
    }
    read_metadata(info, *image);
    info.out_color_space = info.num_components == 1 ? JCS_GRAYSCALE : JCS_RGB;
    // output_width, output_height and output_components are only valid after this call.
    jpeg_start_decompress(&info);
    image->width = static_cast<int>(info.output_width);
    image->height = static_cast<int>(info.output_height);
    image->colour = info.output_components == 1 ? Colour::grey : Colour::rgb;
    image->pixels.resize(image->row_bytes() * image->height);
    // Each scanline is decoded straight into its row of the image buffer.
    while (info.output_scanline < info.output_height) {
        JSAMPROW row = image->row(static_cast<int>(info.output_scanline));
        jpeg_read_scanlines(&info, &row, 1);
    }
    jpeg_finish_decompress(&info);
    jpeg_destroy_decompress(&info);
    return std::move(*image);
}

std::vector<uint8_t> write_jpeg(const Image &image, const std::string &name, const WriteOptions &options)
{
    // Alpha and CMYK are refused here too, though encode_image strips alpha before calling.
    if (image.colour == Colour::cmyk || image.alpha)
        throw Error(name + ": JPEG holds only grey or RGB images");
    if (options.quality < 1 || options.quality > 100)
        throw Error(name + ": JPEG quality runs from 1 to 100");
    jpeg_compress_struct info;
    JpegErrors errors;
    info.err = jpeg_std_error(&errors.mgr);
    errors.mgr.error_exit = jpeg_fail;
    errors.mgr.emit_message = jpeg_note;
    // Set by libjpeg after setjmp, so held where the failure path can still read it.
    struct Destination {
        unsigned char *buffer = nullptr;
        unsigned long size = 0;
    };
    auto dest = std::make_unique<Destination>();
    if (setjmp(errors.jump)) {
        jpeg_destroy_compress(&info);
        std::free(dest->buffer);
        throw Error(name + ": cannot write JPEG (" + one_line(errors.text) + ")");
    }
    jpeg_create_compress(&info);
    jpeg_mem_dest(&info, &dest->buffer, &dest->size);
    info.image_width = image.width;
    info.image_height = image.height;
    info.input_components = image.colour_channels();
    info.in_color_space = image.colour == Colour::grey ? JCS_GRAYSCALE : JCS_RGB;
    // Defaults depend on in_color_space, so they are set after it. TRUE in jpeg_set_quality keeps
    // quantisation values within baseline's 1 to 255.
    jpeg_set_defaults(&info);
    jpeg_set_quality(&info, options.quality, TRUE);
    if (image.colour == Colour::rgb) {
        // Luma's sampling factors against chroma's 1x1: 4:4:4, 4:2:2 or 4:2:0.
        info.comp_info[0].h_samp_factor = options.subsampling == ChromaSubsampling::s444 ? 1 : 2;
        info.comp_info[0].v_samp_factor = options.subsampling == ChromaSubsampling::s420 ? 2 : 1;
    }
    if (image.resolution.x > 0 && image.resolution.y > 0) {
        info.write_JFIF_header = TRUE;
        info.density_unit = 1;
        // JFIF density is a 16-bit count in dots per inch (unit 1), so 300.4 dpi is written as 300
        // and larger values are clipped to 65535.
        info.X_density = static_cast<UINT16>(std::min(65535L, std::lround(image.resolution.x)));
        info.Y_density = static_cast<UINT16>(std::min(65535L, std::lround(image.resolution.y)));
    }
    // Markers can only be written between jpeg_start_compress and the first scanline.
    jpeg_start_compress(&info, TRUE);
    // A marker's 16-bit length counts its own two bytes, leaving 65533 for the head and data. EXIF
    // or XMP that would not fit is left out without an error.
    if (!image.exif.empty() && image.exif.size() + exif_jpeg_head_size <= 65533) {
        std::vector<uint8_t> app1(exif_jpeg_head, exif_jpeg_head + exif_jpeg_head_size);
        app1.insert(app1.end(), image.exif.begin(), image.exif.end());
        jpeg_write_marker(&info, JPEG_APP0 + 1, app1.data(), static_cast<unsigned>(app1.size()));
    }
    if (!image.xmp.empty() && image.xmp.size() + xmp_head_size <= 65533) {
        std::string app1(xmp_head, xmp_head_size);
        app1 += image.xmp;
        jpeg_write_marker(&info, JPEG_APP0 + 1, reinterpret_cast<const JOCTET *>(app1.data()),
                          static_cast<unsigned>(app1.size()));
    }
    // jpeg_write_icc_profile splits a large profile across as many APP2 markers as it needs.
    if (!image.icc_profile.empty())
        jpeg_write_icc_profile(&info, image.icc_profile.data(), static_cast<unsigned>(image.icc_profile.size()));
    while (info.next_scanline < info.image_height) {
        // libjpeg's API takes non-const rows.
        JSAMPROW row = const_cast<JSAMPROW>(image.row(static_cast<int>(info.next_scanline)));
        jpeg_write_scanlines(&info, &row, 1);
    }
    jpeg_finish_compress(&info);
    jpeg_destroy_compress(&info);
    // The malloc'd buffer is copied into the vector and then freed.
    std::vector<uint8_t> out(dest->buffer, dest->buffer + dest->size);
    std::free(dest->buffer);
    return out;
}

} // namespace imageops
