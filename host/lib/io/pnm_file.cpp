// PNM: PGM and PPM, plain (P2, P3) or raw (P5, P6), up to 16 bits a sample, on
// input; raw 8-bit on output. Samples above the header's maximum are refused in
// both forms.
#include "error.h"
#include "image_codecs.h"

#include <algorithm>
#include <cctype>

namespace imageops {

namespace {

struct Cursor {
    std::span<const uint8_t> bytes;
    size_t at = 0;

    int next() { return at < bytes.size() ? bytes[at++] : -1; }

    // The next header or plain-sample number, skipping white space and comments;
    // -1 at the end of the file or on anything else.
    long number()
    {
        int c = next();
        for (;;) {
            while (c >= 0 && std::isspace(c))
                c = next();
            if (c != '#')
                break;
            while (c >= 0 && c != '\n')
                c = next();
        }
        if (c < 0 || !std::isdigit(c))
            return -1;
        long value = 0;
        while (c >= 0 && std::isdigit(c)) {
            value = value * 10 + (c - '0');
            if (value > 1000000000)
                return -1;
            c = next();
        }
        return value; // the single white space after the number is consumed
    }
};

} // namespace

PnmHeader read_pnm_header(std::span<const uint8_t> bytes)
{
    Cursor in{bytes, 2};
    PnmHeader header;
    header.kind = static_cast<char>(bytes[1]);
    header.width = in.number();
    header.height = in.number();
    header.maxval = in.number();
    header.samples_at = in.at;
    return header;
}

Image read_pnm(const InputFile &file)
{
    char kind = static_cast<char>(file.bytes[1]);
    if (kind == '1' || kind == '4')
        file.fail("bitmap PNM (PBM) files are not supported");
    const PnmHeader header = read_pnm_header(file.bytes);
    Cursor in{file.bytes, header.samples_at};
    const long width = header.width, height = header.height, maxval = header.maxval;
    if (width < 0 || height < 0 || maxval < 0)
        file.fail("truncated or corrupt PNM header");
    if (maxval == 0 || maxval > 65535)
        file.fail("corrupt PNM header (maximum value " + std::to_string(maxval) + ")");
    bool grey = kind == '2' || kind == '5';
    bool raw = kind == '5' || kind == '6';
    int channels = grey ? 1 : 3;
    int sample_bytes = maxval > 255 ? 2 : 1;
    file.check_size(width, height, channels);
    // Raw samples are a fixed size, plain ones at least two characters each.
    int64_t samples = int64_t(width) * height * channels;
    file.check_length(static_cast<int64_t>(in.at) + (raw ? samples * sample_bytes : samples * 2 - 1), "PNM");
    Image image = make_image(static_cast<int>(width), static_cast<int>(height), grey ? Colour::grey : Colour::rgb,
                             false);
    if (raw && maxval == 255) {
        // The common case: the samples are the pixels as they stand.
        const auto first = file.bytes.begin() + static_cast<ptrdiff_t>(in.at);
        std::copy(first, first + static_cast<ptrdiff_t>(samples), image.pixels.begin());
        return image;
    }
    for (auto &out : image.pixels) {
        long v;
        if (raw) {
            v = file.bytes[in.at++];
            if (sample_bytes == 2)
                v = v << 8 | file.bytes[in.at++];
        } else {
            v = in.number();
            if (v < 0)
                file.fail("truncated PNM file (the image data ends early)");
        }
        if (v > maxval)
            file.fail("corrupt PNM file (a sample exceeds the maximum value " + std::to_string(maxval) + ")");
        out = static_cast<uint8_t>((v * 255 + maxval / 2) / maxval);
    }
    return image;
}

std::string pnm_header(const Image &image, const std::string &name)
{
    if (image.colour == Colour::cmyk || image.alpha)
        throw Error(name + ": PNM holds only grey or RGB images");
    char header[64];
    int n = std::snprintf(header, sizeof header, "P%c\n%d %d\n255\n", image.colour == Colour::grey ? '5' : '6',
                          image.width, image.height);
    return std::string(header, static_cast<size_t>(n));
}

std::vector<uint8_t> write_pnm(const Image &image, const std::string &name)
{
    std::string header = pnm_header(image, name);
    std::vector<uint8_t> out(header.begin(), header.end());
    out.insert(out.end(), image.pixels.begin(), image.pixels.end());
    return out;
}

} // namespace imageops
