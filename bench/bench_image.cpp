/*
 * Builds the test photograph. It reads an image, drops alpha, and enlarges it bilinearly to the
 * requested size with pixel centres aligned. It then adds grain from a fixed-seed generator, so
 * every call with the same file and size gives the same bytes.
 */
#include "bench_image.h"

#include "image_file.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace bench {

imageops::Image photograph_at(const std::string &path, int width, int height)
{
    imageops::Image photo = imageops::without_alpha(imageops::read_image(path));
    imageops::Image out = imageops::make_image(width, height, photo.colour, false);
    int ch = photo.channels();
    uint32_t grain = 12345;
    for (int y = 0; y < height; ++y) {
        // Centre-aligned source row: at the top edge sy goes negative, y0 clamps to 0 and fy
        // clamps to 0, so the first rows copy the edge.
        double sy = (y + 0.5) * photo.height / height - 0.5;
        int y0 = std::clamp(static_cast<int>(std::floor(sy)), 0, photo.height - 1);
        int y1 = std::min(y0 + 1, photo.height - 1);
        double fy = std::clamp(sy - y0, 0.0, 1.0);
        for (int x = 0; x < width; ++x) {
            double sx = (x + 0.5) * photo.width / width - 0.5;
            int x0 = std::clamp(static_cast<int>(std::floor(sx)), 0, photo.width - 1);
            int x1 = std::min(x0 + 1, photo.width - 1);
            double fx = std::clamp(sx - x0, 0.0, 1.0);
            // One generator step per pixel, wrapping modulo 2^32; the top three bits become the
            // noise.
            grain = grain * 1664525u + 1013904223u;
            int noise = static_cast<int>(grain >> 29) - 4; // -4 .. 3, the same in every channel
            for (int c = 0; c < ch; ++c) {
                double top = photo.row(y0)[x0 * ch + c] * (1 - fx) + photo.row(y0)[x1 * ch + c] * fx;
                double bottom = photo.row(y1)[x0 * ch + c] * (1 - fx) + photo.row(y1)[x1 * ch + c] * fx;
                double v = top * (1 - fy) + bottom * fy + noise;
                out.row(y)[x * ch + c] = static_cast<uint8_t>(std::clamp(std::lround(v), 0L, 255L));
            }
        }
    }
    return out;
}

} // namespace bench
