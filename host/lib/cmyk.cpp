// cmyk: RGB (or grey) to Lab on the host through littleCMS, Lab to CMYK through
// the colour cube on the coprocessor. Alpha passes through as a fifth sample.
#include "error.h"
#include "operations.h"
#include "progress_meter.h"

namespace imageops {

// Throws before any work when the image is CMYK already or no output profile is given. The colour
// cube is built before the image is converted, so a bad printer profile fails early.
Image to_cmyk(ModuleSet &modules, const Image &image, const CmykOptions &options, const Progress &progress)
{
    if (image.colour == Colour::cmyk)
        throw Error("the image is CMYK already");
    if (options.output_profile.empty())
        throw Error("cmyk needs an output profile (--profile PRINTER.icc)");
    std::vector<uint8_t> cube = build_colour_cube(options.output_profile, options.intent);
    // An RGB image with no input profile given falls back on its own embedded profile; in every
    // other case the given input profile is passed on, empty or not.
    const auto &input_profile = options.input_profile.empty() && image.colour == Colour::rgb ? image.icc_profile
                                                                                            : options.input_profile;
    std::vector<uint8_t> lab = lab_from_image(image, input_profile);

    // Planes keep 8 spare bytes after every row: an odd width pairs its last pixel.
    Plane L(image.width, image.height, 8, 0), A(image.width, image.height, 8, 0), B(image.width, image.height, 8, 0);
    for (int y = 0; y < image.height; ++y)
        for (int x = 0; x < image.width; ++x) {
            // Splits interleaved Lab into three planes; in a 4-pixel-wide image, pixel x 2, y 1
            // starts at lab[(1 * 4 + 2) * 3], which is lab[18].
            const uint8_t *p = &lab[(size_t(y) * image.width + x) * 3];
            L.row(y)[x] = p[0];
            A.row(y)[x] = p[1];
            B.row(y)[x] = p[2];
        }
    Plane C(image.width, image.height, 8, 0), M(image.width, image.height, 8, 0), Y(image.width, image.height, 8, 0),
        K(image.width, image.height, 8, 0);

    Module &inkmap = modules.get("inkmap");
    auto *entry = inkmap.init<inkmap_entry, inkmap_init>("colour cube", cube.data());
    ProgressMeter meter(progress, image.height);
    // Each band converts its rows of all seven planes in one call; a false return throws through
    // exchange_failed.
    for_each_band(image.height, [&](int y0, int rows) {
        if (!entry(L.row(y0), A.row(y0), B.row(y0), C.row(y0), M.row(y0), Y.row(y0), K.row(y0), rows, image.width,
                   L.stride(), C.stride()))
            exchange_failed(inkmap);
        meter.add(rows);
    });

    Image out = make_image(image.width, image.height, Colour::cmyk, image.alpha);
    out.icc_profile = options.output_profile;
    channel_from_plane(C, out, 0);
    channel_from_plane(M, out, 1);
    channel_from_plane(Y, out, 2);
    channel_from_plane(K, out, 3);
    if (image.alpha) {
        int in_ch = image.channels(), out_ch = out.channels();
        for (int y = 0; y < image.height; ++y)
            for (int x = 0; x < image.width; ++x)
                out.row(y)[x * out_ch + 4] = image.row(y)[x * in_ch + in_ch - 1];
    }
    return out;
}

} // namespace imageops
