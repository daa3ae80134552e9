// PNM: PGM and PPM, plain (P2, P3) or raw (P5, P6) on input, raw on output.
#include "error.h"
#include "image_file.h"

#include <cctype>

namespace imageops {

namespace {

// The next header number, skipping white space and comments. -1 at end of file.
long pnm_number(FILE *file)
{
    // Loops because comments and white space may alternate. A comment runs from '#' to the end of
    // its line.
    int c = std::fgetc(file);
    for (;;) {
        while (c != EOF && std::isspace(c))
            c = std::fgetc(file);
        if (c != '#')
            break;
        while (c != EOF && c != '\n')
            c = std::fgetc(file);
    }
    // Any non-digit gives -1 like end of file, so the caller reports it as a corrupt or truncated
    // header.
    if (c == EOF || !std::isdigit(c))
        return -1;
    long value = 0;
    while (c != EOF && std::isdigit(c)) {
        value = value * 10 + (c - '0');
        // The cap keeps the next multiply within long and rejects absurd sizes before reading
        // further.
        if (value > 1000000000)
            return -1;
        c = std::fgetc(file);
    }
    return value; // the single white space after the number is consumed
}

} // namespace

Image read_pnm(FILE *file, const std::string &path)
{
    char magic[2];
    if (std::fread(magic, 1, 2, file) != 2)
        throw Error(path + ": truncated PNM file");
    char kind = magic[1];
    // Only grey and RGB kinds are read; PBM's 1-bit formats stop here.
    if (kind == '1' || kind == '4')
        throw Error(path + ": bitmap PNM (PBM) files are not supported");
    long width = pnm_number(file), height = pnm_number(file), maxval = pnm_number(file);
    if (width < 0 || height < 0 || maxval < 0)
        throw Error(path + ": truncated or corrupt PNM header");
    // A maximum value above 255 means two-byte samples, which are reported like 16-bit PNG.
    if (maxval > 255)
        throw Error(sixteen_bit_message(path, 16));
    if (maxval == 0)
        throw Error(path + ": corrupt PNM header (maximum value 0)");
    check_dimensions(path.c_str(), width, height);
    // Kinds 2 and 5 are grey; any other kind is read as RGB.
    bool grey = kind == '2' || kind == '5';
    Image image = make_image(static_cast<int>(width), static_cast<int>(height), grey ? Colour::grey : Colour::rgb,
                             false);
    size_t count = image.pixels.size();
    // Raw data starts right after the one white space byte the maxval read consumed, and it holds
    // one byte per sample.
    if (kind == '5' || kind == '6') {
        if (std::fread(image.pixels.data(), 1, count, file) != count)
            throw Error(path + ": truncated PNM file (the image data ends early)");
    } else {
        for (size_t i = 0; i < count; ++i) {
            long v = pnm_number(file);
            if (v < 0)
                throw Error(path + ": truncated PNM file (the image data ends early)");
            if (v > maxval)
                throw Error(path + ": corrupt PNM file (a sample exceeds the maximum value)");
            image.pixels[i] = static_cast<uint8_t>(v);
        }
    }
    // Scales to 0..255 with rounding, e.g. maxval 15 and sample 7 give (1785 + 7) / 15 = 119.
    if (maxval != 255)
        for (auto &v : image.pixels)
            v = static_cast<uint8_t>((v * 255 + maxval / 2) / maxval);
    return image;
}

void write_pnm(FILE *file, const Image &image, const std::string &path)
{
    if (image.colour == Colour::cmyk || image.alpha)
        throw Error(path + ": PNM holds only grey or RGB images");
    // Output is always raw, P5 or P6, with maximum value 255.
    std::fprintf(file, "P%c\n%d %d\n255\n", image.colour == Colour::grey ? '5' : '6', image.width, image.height);
    if (std::fwrite(image.pixels.data(), 1, image.pixels.size(), file) != image.pixels.size())
        throw Error(path + ": cannot write PNM file");
}

} // namespace imageops
