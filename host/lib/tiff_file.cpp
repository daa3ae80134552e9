// TIFF through libtiff: 8-bit input of any photometric libtiff can decode, output
// as grey, RGB or CMYK (separated, with the output profile embedded).
#include "error.h"
#include "image_file.h"

#include <cstdarg>
#include <cstring>
#include <memory>
#include <tiffio.h>

namespace imageops {

namespace {

// Holds the first libtiff error seen on this thread. The handler takes no context, so the message
// is passed through this variable.
thread_local std::string tiff_message;

void tiff_error(const char *, const char *format, va_list args)
{
    // vsnprintf cuts a longer message down to 255 characters.
    char text[256];
    std::vsnprintf(text, sizeof text, format, args);
    // Only the first complaint is kept, since later ones often follow from it.
    if (tiff_message.empty())
        tiff_message = text;
}

struct TiffCloser {
    // This closes the TIFF on every way out of read_tiff and write_tiff, including thrown errors.
    void operator()(TIFF *t) const { TIFFClose(t); }
};

// Call this before each open, so that a message left from earlier work is not reported against
// this file. Warnings are dropped.
void install_handlers()
{
    TIFFSetErrorHandler(tiff_error);
    TIFFSetWarningHandler(nullptr);
    tiff_message.clear();
}

// A decoding failure, with libtiff's first complaint when it made one.
Error decode_failure(const std::string &path)
{
    return Error(path + ": truncated or corrupt TIFF file (" +
                 (tiff_message.empty() ? std::string("cannot decode") : tiff_message) + ")");
}

} // namespace

Image read_tiff(const std::string &path)
{
    install_handlers();
    std::unique_ptr<TIFF, TiffCloser> tiff(TIFFOpen(path.c_str(), "r"));
    // The message may be empty here if libtiff reported nothing.
    if (!tiff)
        throw Error(path + ": truncated or corrupt TIFF file (" + tiff_message + ")");
    uint32_t width = 0, height = 0;
    // These defaults stand for fields the file lacks. Width and height stay 0 when absent, and
    // check_dimensions then judges them.
    uint16_t bits = 8, samples = 1, photometric = PHOTOMETRIC_MINISBLACK, extra_count = 0;
    uint16_t *extra = nullptr;
    TIFFGetField(tiff.get(), TIFFTAG_IMAGEWIDTH, &width);
    TIFFGetField(tiff.get(), TIFFTAG_IMAGELENGTH, &height);
    TIFFGetFieldDefaulted(tiff.get(), TIFFTAG_BITSPERSAMPLE, &bits);
    TIFFGetFieldDefaulted(tiff.get(), TIFFTAG_SAMPLESPERPIXEL, &samples);
    TIFFGetFieldDefaulted(tiff.get(), TIFFTAG_PHOTOMETRIC, &photometric);
    TIFFGetFieldDefaulted(tiff.get(), TIFFTAG_EXTRASAMPLES, &extra_count, &extra);
    // Samples wider than 8 bits are rejected before the dimensions are checked.
    if (bits > 8)
        throw Error(sixteen_bit_message(path, bits));
    check_dimensions(path.c_str(), width, height);

    uint16_t planar = PLANARCONFIG_CONTIG, inkset = INKSET_CMYK;
    TIFFGetFieldDefaulted(tiff.get(), TIFFTAG_PLANARCONFIG, &planar);
    TIFFGetFieldDefaulted(tiff.get(), TIFFTAG_INKSET, &inkset);
    // Example: RGB with one extra sample has 4 samples and 1 extra, so 3 colour samples.
    int colour_samples = samples - extra_count;
    // At most one extra sample is allowed here, since the image carries at most one alpha channel;
    // anything else goes through the RGBA reader.
    bool direct = bits == 8 && planar == PLANARCONFIG_CONTIG && !TIFFIsTiled(tiff.get()) && extra_count <= 1 &&
                  ((photometric == PHOTOMETRIC_MINISBLACK && colour_samples == 1) ||
                   (photometric == PHOTOMETRIC_RGB && colour_samples == 3) ||
                   (photometric == PHOTOMETRIC_SEPARATED && inkset == INKSET_CMYK && colour_samples == 4));
    Image image;
    if (direct) {
        // The common layouts are read as stored: exact samples, alpha as written.
        Colour colour = colour_samples == 1 ? Colour::grey : colour_samples == 3 ? Colour::rgb : Colour::cmyk;
        image = make_image(static_cast<int>(width), static_cast<int>(height), colour, extra_count == 1);
        // The rows are read straight into the image, so libtiff's scanline must be exactly the
        // image's row size, or a read would overrun or leave bytes unset.
        if (TIFFScanlineSize(tiff.get()) != static_cast<tmsize_t>(image.row_bytes()))
            throw Error(path + ": corrupt TIFF file (row size does not match)");
        for (uint32_t y = 0; y < height; ++y)
            if (TIFFReadScanline(tiff.get(), image.row(static_cast<int>(y)), y, 0) < 0 || !tiff_message.empty())
                throw decode_failure(path);
    } else {
        // libtiff's RGBA reader decodes every other layout and photometric it knows
        // into 8-bit RGBA; the image keeps what the file really had (grey, alpha).
        std::vector<uint32_t> raster(size_t(width) * height);
        // Cleared so that only complaints from this read decide failure.
        tiff_message.clear();
        // ORIENTATION_TOPLEFT gives rows top first, whatever orientation the file declares. The
        // final 1 makes the read stop at the first error.
        if (!TIFFReadRGBAImageOriented(tiff.get(), width, height, raster.data(), ORIENTATION_TOPLEFT, 1) ||
            !tiff_message.empty())
            throw decode_failure(path);
        // MINISWHITE counts as grey too. Its level is taken from the R byte of the decoded RGBA.
        bool grey = (photometric == PHOTOMETRIC_MINISBLACK || photometric == PHOTOMETRIC_MINISWHITE) &&
                    colour_samples == 1;
        // Any extra sample is taken as alpha, whatever kind the file declares.
        bool alpha = extra_count > 0;
        image = make_image(static_cast<int>(width), static_cast<int>(height), grey ? Colour::grey : Colour::rgb, alpha);
        int ch = image.channels();
        for (uint32_t y = 0; y < height; ++y) {
            uint8_t *d = image.row(static_cast<int>(y));
            for (uint32_t x = 0; x < width; ++x) {
                uint32_t p = raster[size_t(y) * width + x];
                uint8_t rgba[4] = {uint8_t(TIFFGetR(p)), uint8_t(TIFFGetG(p)), uint8_t(TIFFGetB(p)),
                                   uint8_t(TIFFGetA(p))};
                if (grey) {
                    d[x * ch] = rgba[0];
                    if (alpha)
                        d[x * ch + 1] = rgba[3];
                } else {
                    // Copies the first ch bytes of R, G, B, A, so alpha is copied only when the
                    // image has room for it.
                    std::memcpy(d + x * ch, rgba, ch);
                }
            }
        }
    }
    uint32_t profile_len = 0;
    void *profile = nullptr;
    // libtiff owns the profile bytes, so they are copied into the image before the TIFF is closed
    // on return.
    if (TIFFGetField(tiff.get(), TIFFTAG_ICCPROFILE, &profile_len, &profile) && profile_len > 0) {
        auto *bytes = static_cast<uint8_t *>(profile);
        image.icc_profile.assign(bytes, bytes + profile_len);
    }
    return image;
}

void write_tiff(int fd, const Image &image, const std::string &path)
{
    install_handlers();
    std::unique_ptr<TIFF, TiffCloser> tiff(TIFFFdOpen(fd, path.c_str(), "w"));
    if (!tiff)
        throw Error(path + ": cannot write TIFF (" + tiff_message + ")");
    TIFF *t = tiff.get();
    int ch = image.channels();
    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, uint32_t(image.width));
    TIFFSetField(t, TIFFTAG_IMAGELENGTH, uint32_t(image.height));
    TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, uint16_t(8));
    TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, uint16_t(ch));
    TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    // LZW with the horizontal predictor: rows are stored as differences from the previous sample,
    // which compresses better.
    TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_LZW);
    TIFFSetField(t, TIFFTAG_PREDICTOR, PREDICTOR_HORIZONTAL);
    // Passing 0 lets libtiff choose the rows per strip.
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
        // Unassociated alpha: the colour samples are not premultiplied by alpha.
        uint16_t kind = EXTRASAMPLE_UNASSALPHA;
        TIFFSetField(t, TIFFTAG_EXTRASAMPLES, uint16_t(1), &kind);
    }
    if (!image.icc_profile.empty())
        TIFFSetField(t, TIFFTAG_ICCPROFILE, uint32_t(image.icc_profile.size()), image.icc_profile.data());
    // The encoder works in place on the row it is given (the predictor), so each
    // row goes through a scratch copy and the image stays as it was.
    std::vector<uint8_t> scratch(image.row_bytes());
    for (int y = 0; y < image.height; ++y) {
        std::memcpy(scratch.data(), image.row(y), scratch.size());
        if (TIFFWriteScanline(t, scratch.data(), uint32_t(y), 0) < 0)
            throw Error(path + ": cannot write TIFF (" + tiff_message + ")");
    }
    // Flushing writes the last strip. A message recorded by the handler also counts as failure
    // here.
    if (!TIFFFlush(t) || !tiff_message.empty())
        throw Error(path + ": cannot write TIFF (" + tiff_message + ")");
}

} // namespace imageops
