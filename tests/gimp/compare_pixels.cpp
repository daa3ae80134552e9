// compare_pixels EXPECTED ACTUAL [--inside X,Y,W,H | --outside X,Y,W,H]
// Exit 0 when both files decode to the same size, channel layout and pixel
// bytes (everywhere, only inside the rectangle, or only outside it), and, for
// CMYK, the same embedded profile; otherwise prints the first difference and
// exits 1.
#include "error.h"
#include "image_file.h"

#include <cstdio>
#include <cstring>
#include <string>

using imageops::Image;

namespace {

// A half-open rectangle: a pixel is inside when x <= px < x + width and y <= py < y + height, so a
// width or height of 0 or less holds no pixel; for example 2,3,4,5 covers columns 2 to 5 and rows
// 3 to 7.
struct Rect {
    int x = 0, y = 0, width = 0, height = 0;
    bool contains(int px, int py) const { return px >= x && px < x + width && py >= y && py < y + height; }
};

const char *colour_name(const Image &image)
{
    // Indexed by the numeric value of Colour, so the table expects grey, RGB and CMYK to be 0, 1
    // and 2 in that order.
    static const char *names[] = {"grey", "RGB", "CMYK"};
    return names[static_cast<int>(image.colour)];
}

} // namespace

int main(int argc, char **argv)
{
    // Exit status 2 means no comparison was made (wrong usage, a bad rectangle or an unreadable
    // file), keeping it apart from 1, a real difference.
    if (argc != 3 && argc != 5) {
        std::fputs("usage: compare_pixels EXPECTED ACTUAL [--inside X,Y,W,H | --outside X,Y,W,H]\n", stderr);
        return 2;
    }
    enum { everywhere, inside, outside } where = everywhere;
    Rect rect;
    if (argc == 5) {
        where = std::strcmp(argv[3], "--inside") == 0 ? inside : outside;
        // All four numbers must parse or the run stops with status 2; text after the fourth number
        // is not looked at.
        if (std::sscanf(argv[4], "%d,%d,%d,%d", &rect.x, &rect.y, &rect.width, &rect.height) != 4) {
            std::fprintf(stderr, "compare_pixels: bad rectangle '%s'\n", argv[4]);
            return 2;
        }
    }
    try {
        Image expected = imageops::read_image(argv[1]), actual = imageops::read_image(argv[2]);
        // Size, colour model and alpha are settled first, so the pixel loop below can index both
        // images with the same row width and channel count.
        if (expected.width != actual.width || expected.height != actual.height ||
            expected.colour != actual.colour || expected.alpha != actual.alpha) {
            std::printf("%s: %dx%d %s%s, %s: %dx%d %s%s\n", argv[1], expected.width, expected.height,
                        colour_name(expected), expected.alpha ? "+alpha" : "", argv[2], actual.width, actual.height,
                        colour_name(actual), actual.alpha ? "+alpha" : "");
            return 1;
        }
        // Only CMYK images have their profiles compared; grey and RGB pass whatever they embed.
        if (expected.colour == imageops::Colour::cmyk && expected.icc_profile != actual.icc_profile) {
            std::printf("%s and %s embed different profiles (%zu and %zu bytes)\n", argv[1], argv[2],
                        expected.icc_profile.size(), actual.icc_profile.size());
            return 1;
        }
        long differing = 0;
        int channels = expected.channels();
        for (int y = 0; y < expected.height; ++y)
            for (int x = 0; x < expected.width; ++x) {
                // Pixels the chosen mode excludes are skipped before any byte is compared, so
                // differences there are neither printed nor counted.
                if ((where == inside && !rect.contains(x, y)) || (where == outside && rect.contains(x, y)))
                    continue;
                const uint8_t *e = expected.row(y) + x * channels, *a = actual.row(y) + x * channels;
                if (std::memcmp(e, a, channels) == 0)
                    continue;
                // Only the first differing pixel is printed, and only its channel 0 values; every
                // later one just adds to the count reported below.
                if (differing++ == 0)
                    std::printf("first difference at (%d, %d): expected %d, got %d in channel 0..%d\n", x, y,
                                e[0], a[0], channels - 1);
            }
        if (differing != 0) {
            std::printf("%ld pixels differ between %s and %s\n", differing, argv[1], argv[2]);
            return 1;
        }
        return 0;
    } catch (const imageops::Error &e) {
        std::fprintf(stderr, "compare_pixels: %s\n", e.what());
        return 2;
    }
}
