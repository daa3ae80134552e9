// shear and rotate through the row resampler: a shear moves each row along
// itself; a rotation is three shears (along rows, along columns by way of two
// transposes, along rows again) after an exact turn by a multiple of 90 degrees.
#include "error.h"
#include "operations.h"
#include "progress_meter.h"
#include "shear_tables.h"

#include <cmath>
#include <numbers>

namespace imageops {

namespace {

// The row resampler reads 3 bytes before a row (the pad byte) from the 8-byte
// boundary at or below it, and a few past its end.
constexpr int skew_margin = 16;

struct Skewer {
    Module &module;
    skew_entry *entry;
};

Skewer skew_module(ModuleSet &modules)
{
    Module &skew = modules.get("skew");
    FilterBank bank = build_filter_bank(Filter::catmull_rom);
    auto *entry = skew.init<skew_entry, taps_init>("4-tap filter", bank.taps, bank.coefficients.data());
    return {skew, entry};
}

// Background columns added on each side of every source row before it goes to
// the row resampler: the image's own edge pixels are then filtered like any other,
// every tap past them meets the background, and what the resampler does with the
// bytes at and past a row's limit never reaches a pixel of the image.
constexpr int edge_pad = 4;

// Shears src (margins filled with the background) into a new plane.
Plane shear_plane(Skewer &s, const Plane &src, double shift, uint8_t background, ProgressMeter &meter)
{
    int dst_width = sheared_width(src.width(), src.height(), shift);
    int padded = src.width() + 2 * edge_pad;
    RowTables tables = build_shear_tables(src.height(), padded, dst_width, shift);
    Plane dst(dst_width, src.height(), skew_margin, 0);
    for_each_band(src.height(), [&](int y0, int rows) {
        if (!s.entry(src.row(y0) - edge_pad, dst.row(y0), rows, padded, dst_width, src.stride(), dst.stride(),
                     tables.start.data() + y0, tables.length.data() + y0))
            exchange_failed(s.module);
        meter.add(rows);
    });
    dst.fill_margins(Border::constant, background);
    return dst;
}

Plane crop(const Plane &src, int x0, int y0, int width, int height, uint8_t background)
{
    Plane out(width, height, 8, 0);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            int sx = x0 + x, sy = y0 + y;
            out.row(y)[x] = sx >= 0 && sy >= 0 && sx < src.width() && sy < src.height() ? src.at(sx, sy) : background;
        }
    return out;
}

// Turns an image clockwise by quarter turns (0..3), exactly.
Image quarter_turns(const Image &image, int turns)
{
    if (turns == 0)
        return image;
    int w = image.width, h = image.height, ch = image.channels();
    Image out = make_image_like(image, turns == 2 ? w : h, turns == 2 ? h : w);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            int nx, ny;
            if (turns == 1) { nx = h - 1 - y; ny = x; }
            else if (turns == 2) { nx = w - 1 - x; ny = h - 1 - y; }
            else { nx = y; ny = w - 1 - x; }
            std::copy(image.row(y) + x * ch, image.row(y) + (x + 1) * ch, out.row(ny) + nx * ch);
        }
    return out;
}

uint8_t background_for(const Image &image, int channel, uint8_t background)
{
    // New area is transparent where the image has alpha.
    return image.alpha && channel == image.channels() - 1 ? 0 : background;
}

} // namespace

void transpose_plane(const Plane &src, Plane &dst)
{
    for (int y = 0; y < src.height(); ++y)
        for (int x = 0; x < src.width(); ++x)
            dst.row(x)[y] = src.at(x, y);
}

Image shear(ModuleSet &modules, const Image &image, const ShearOptions &options, const Progress &progress)
{
    if (!(std::fabs(options.angle) < 89))
        throw Error("the shear angle must lie between -89 and 89 degrees");
    double shift = std::tan(options.angle * std::numbers::pi / 180);
    Skewer s = skew_module(modules);
    int dst_width = sheared_width(image.width, image.height, shift);
    check_dimensions(nullptr, dst_width, image.height);
    Image out = make_image_like(image, dst_width, image.height);
    ProgressMeter meter(progress, double(image.height) * image.channels());
    for (int c = 0; c < image.channels(); ++c) {
        uint8_t bg = background_for(image, c, options.background);
        Plane src(image.width, image.height, skew_margin, 0);
        plane_from_channel(image, c, src);
        src.fill_margins(Border::constant, bg);
        channel_from_plane(shear_plane(s, src, shift, bg, meter), out, c);
    }
    return out;
}

Image rotate(ModuleSet &modules, const Image &image, const ShearOptions &options, const Progress &progress)
{
    double angle = std::fmod(options.angle, 360.0);
    if (angle < 0)
        angle += 360;
    int turns = static_cast<int>(std::lround(angle / 90)) % 4;
    double rest = angle - 90.0 * std::lround(angle / 90); // -45 .. 45
    Image turned = quarter_turns(image, turns);
    if (std::fabs(rest) < 1e-9)
        return turned;
    double theta = rest * std::numbers::pi / 180;
    double a = -std::tan(theta / 2), b = std::sin(theta);
    int w = turned.width, h = turned.height;
    int out_w = static_cast<int>(std::ceil(w * std::fabs(std::cos(theta)) + h * std::fabs(std::sin(theta)) - 1e-6));
    int out_h = static_cast<int>(std::ceil(w * std::fabs(std::sin(theta)) + h * std::fabs(std::cos(theta)) - 1e-6));
    int w1 = sheared_width(w, h, a);
    int h2 = sheared_width(h, w1, b);
    int w3 = sheared_width(w1, h2, a);
    // The crop keeps the centre exactly when it takes as many columns (rows) from
    // each side: give the result the parity of the sheared plane.
    out_w += (w3 - out_w) & 1;
    out_h += (h2 - out_h) & 1;
    check_dimensions(nullptr, w3, h2);
    Skewer s = skew_module(modules);
    Image out = make_image_like(turned, out_w, out_h);
    ProgressMeter meter(progress, double(h + w1 + h2) * turned.channels());
    for (int c = 0; c < turned.channels(); ++c) {
        uint8_t bg = background_for(turned, c, options.background);
        Plane src(w, h, skew_margin, 0);
        plane_from_channel(turned, c, src);
        src.fill_margins(Border::constant, bg);
        Plane first = shear_plane(s, src, a, bg, meter);             // w1 x h
        Plane across(first.height(), first.width(), skew_margin, 0); // h x w1
        transpose_plane(first, across);
        across.fill_margins(Border::constant, bg);
        Plane second = shear_plane(s, across, b, bg, meter); // h2 x w1
        Plane back(second.height(), second.width(), skew_margin, 0);
        transpose_plane(second, back); // w1 x h2
        back.fill_margins(Border::constant, bg);
        Plane third = shear_plane(s, back, a, bg, meter); // w3 x h2
        Plane result = crop(third, (w3 - out_w) / 2, (h2 - out_h) / 2, out_w, out_h, bg);
        channel_from_plane(result, out, c);
    }
    return out;
}

} // namespace imageops
