/*
 * Alpha-channel helpers, where alpha is the last sample of each pixel. They cover a scan for full
 * opacity, conversion to and from premultiplied colour, and adding an opaque alpha channel. Each
 * returns a new image and leaves its input alone.
 */
#include "alpha.h"

namespace imageops {

bool fully_opaque(const Image &image)
{
    if (!image.alpha)
        return true;
    int ch = image.channels();
    // Starts at the first pixel's alpha sample and steps one pixel at a time.
    for (size_t i = size_t(ch) - 1; i < image.pixels.size(); i += ch)
        if (image.pixels[i] != 255)
            return false;
    return true;
}

Image premultiplied(const Image &image)
{
    Image out = image;
    if (!image.alpha)
        return out;
    int ch = image.channels();
    for (size_t p = 0; p < out.pixels.size(); p += ch) {
        unsigned a = out.pixels[p + ch - 1];
        for (int c = 0; c < ch - 1; ++c)
            out.pixels[p + c] = static_cast<uint8_t>((out.pixels[p + c] * a + 127) / 255);
    }
    return out;
}

Image unpremultiplied(const Image &image)
{
    Image out = image;
    if (!image.alpha)
        return out;
    int ch = image.channels();
    for (size_t p = 0; p < out.pixels.size(); p += ch) {
        unsigned a = out.pixels[p + ch - 1];
        for (int c = 0; c < ch - 1; ++c) {
            // The a/2 rounds, and the clamp catches colour above alpha; alpha 0 gives 0.
            unsigned v = a == 0 ? 0 : (out.pixels[p + c] * 255u + a / 2) / a;
            out.pixels[p + c] = static_cast<uint8_t>(v > 255 ? 255 : v);
        }
    }
    return out;
}

Image with_alpha(const Image &image)
{
    if (image.alpha)
        return image;
    // Of the metadata, only icc_profile is carried over.
    Image out = make_image(image.width, image.height, image.colour, true);
    out.icc_profile = image.icc_profile;
    int ch = image.channels();
    // i advances ch samples per pixel and o advances ch+1.
    for (size_t i = 0, o = 0; i < image.pixels.size(); i += ch, o += ch + 1) {
        for (int c = 0; c < ch; ++c)
            out.pixels[o + c] = image.pixels[i + c];
        out.pixels[o + ch] = 255;
    }
    return out;
}

} // namespace imageops
