/*
 * Turns stored pixels upright for EXIF/TIFF orientations 2 to 8, picking for each output pixel the
 * source pixel it comes from. Orientations 5 to 8 swap width and height along with the resolution.
 */
#include "orientation.h"

#include <cstring>
#include <utility>

namespace imageops {

Image turned_upright(const Image &image, int orientation)
{
    if (orientation < 2 || orientation > 8) {
        Image same = image;
        same.orientation = 1;
        return same;
    }
    // For orientation 6 with a 4x3 source, out is 3x4. Out (0,0) reads source (0, h-1 = 2), so the
    // bottom-left moves to the top-left: a quarter turn clockwise.
    const bool swaps_axes = orientation >= 5;
    const int w = image.width, h = image.height;
    Image out = make_image_like(image, swaps_axes ? h : w, swaps_axes ? w : h);
    out.orientation = 1;
    if (swaps_axes)
        std::swap(out.resolution.x, out.resolution.y);
    const int ch = image.channels();
    for (int y = 0; y < out.height; ++y) {
        uint8_t *d = out.row(y);
        for (int x = 0; x < out.width; ++x) {
            int sx = x, sy = y;
            switch (orientation) {
            case 2: sx = w - 1 - x; break;
            case 3: sx = w - 1 - x; sy = h - 1 - y; break;
            case 4: sy = h - 1 - y; break;
            case 5: sx = y; sy = x; break;
            case 6: sx = y; sy = h - 1 - x; break;
            case 7: sx = w - 1 - y; sy = h - 1 - x; break;
            case 8: sx = w - 1 - y; sy = x; break;
            }
            std::memcpy(d + size_t(x) * ch, image.row(sy) + size_t(sx) * ch, ch);
        }
    }
    return out;
}

} // namespace imageops
