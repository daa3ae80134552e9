// shear and rotate through the row resampler: a shear moves each row along
// itself; a rotation is three shears (along rows, along columns by way of two
// transposes, along rows again) after an exact turn by a multiple of 90 degrees.
#include "band_output.h"
#include "error.h"
#include "operations.h"
#include "plane_tasks.h"
#include "progress_meter.h"
#include "shear_plan.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <memory>
#include <numbers>

namespace imageops {

namespace {

// Row y of src becomes column y of dst.
void transpose_plane(const Plane &src, Plane &dst);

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

// Shears every plane (margins filled with its background) into a new plane of the
// pass's width, whose margins get the background too.
std::vector<Plane> shear_planes(Coprocessors &coprocessors, const std::vector<Plane> &src, const ShearPass &pass,
                                const std::vector<uint8_t> &background, ProgressMeter &meter)
{
    const Plane::Memory results = coprocessors.result_memory();
    std::vector<Plane> dst;
    for (size_t p = 0; p < src.size(); ++p)
        dst.emplace_back(pass.dst_width, pass.rows, skew_margin, 0, results);
    BandTasks bands(pass.rows, static_cast<int>(src.size()));
    coprocessors.run(
        bands.count(),
        [&](ModuleSet &modules) {
            auto s = std::make_shared<Skewer>(skew_module(modules));
            return [&, s](int t) {
                BandTasks::Band b = bands[t];
                const Plane &in = src[b.plane];
                Plane &out = dst[b.plane];
                if (!s->entry(in.row(b.y0) - shear_edge_pad, out.row(b.y0), b.rows, pass.padded, pass.dst_width,
                              in.stride(), out.stride(), pass.tables.start.data() + b.y0,
                              pass.tables.length.data() + b.y0))
                    exchange_failed(s->module);
                return double(b.rows);
            };
        },
        meter.reporter());
    for (size_t p = 0; p < dst.size(); ++p)
        dst[p].fill_margins(Border::constant, background[p]);
    return dst;
}

// The image's planes with the resampler's margins, filled with the background.
std::vector<Plane> planes_of(const Image &image, const std::vector<uint8_t> &background)
{
    std::vector<Plane> planes;
    for (int c = 0; c < image.channels(); ++c)
        planes.emplace_back(image.width, image.height, skew_margin, 0, Plane::Memory::private_to_process);
    planes_from_channels(image, planes);
    for (int c = 0; c < image.channels(); ++c)
        planes[c].fill_margins(Border::constant, background[c]);
    return planes;
}

std::vector<Plane> transposed(const std::vector<Plane> &planes, const std::vector<uint8_t> &background)
{
    std::vector<Plane> out;
    for (size_t p = 0; p < planes.size(); ++p) {
        out.emplace_back(planes[p].height(), planes[p].width(), skew_margin, 0, Plane::Memory::private_to_process);
        transpose_plane(planes[p], out.back());
        out.back().fill_margins(Border::constant, background[p]);
    }
    return out;
}

// Channel c of out from the out-sized window of src at (x0, y0); what lies outside
// src gets the background.
void crop_into_channel(const Plane &src, int x0, int y0, uint8_t background, Image &out, int c)
{
    const int ch = out.channels(), width = out.width;
    // The columns that lie inside src are the same for every row.
    const int inside_from = std::clamp(-x0, 0, width), inside_to = std::clamp(src.width() - x0, inside_from, width);
    for (int y = 0; y < out.height; ++y) {
        uint8_t *d = out.row(y) + c;
        const int sy = y0 + y;
        if (sy < 0 || sy >= src.height()) {
            for (int x = 0; x < width; ++x)
                d[x * ch] = background;
            continue;
        }
        const uint8_t *s = src.row(sy) + x0;
        for (int x = 0; x < inside_from; ++x)
            d[x * ch] = background;
        for (int x = inside_from; x < inside_to; ++x)
            d[x * ch] = s[x];
        for (int x = inside_to; x < width; ++x)
            d[x * ch] = background;
    }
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

} // namespace

ShearPass plan_shear_pass(int width, int rows, double shift)
{
    ShearPass pass;
    pass.width = width;
    pass.rows = rows;
    pass.padded = width + 2 * shear_edge_pad;
    pass.dst_width = sheared_width(width, rows, shift);
    pass.tables = build_shear_tables(rows, pass.padded, pass.dst_width, shift);
    return pass;
}

ShearPlan plan_shear(int width, int height, double angle)
{
    if (!(std::fabs(angle) < 89))
        throw Error("the shear angle must lie between -89 and 89 degrees");
    double shift = std::tan(angle * std::numbers::pi / 180);
    check_dimensions(nullptr, sheared_width(width, height, shift), height);
    return {plan_shear_pass(width, height, shift)};
}

RotatePlan plan_rotate(int width, int height, double angle)
{
    RotatePlan plan;
    angle = std::fmod(angle, 360.0);
    if (angle < 0)
        angle += 360;
    plan.turns = static_cast<int>(std::lround(angle / 90)) % 4;
    double rest = angle - 90.0 * std::lround(angle / 90); // -45 .. 45
    int w = plan.turns % 2 ? height : width, h = plan.turns % 2 ? width : height;
    plan.out_width = w;
    plan.out_height = h;
    if (std::fabs(rest) < 1e-9)
        return plan;
    plan.exact = false;
    double theta = rest * std::numbers::pi / 180;
    double a = -std::tan(theta / 2), b = std::sin(theta);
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
    plan.first = plan_shear_pass(w, h, a);      // w1 x h
    plan.second = plan_shear_pass(h, w1, b);    // transposed: h2 x w1
    plan.third = plan_shear_pass(w1, h2, a);    // transposed back: w3 x h2
    plan.out_width = out_w;
    plan.out_height = out_h;
    plan.crop_x = (w3 - out_w) / 2;
    plan.crop_y = (h2 - out_h) / 2;
    return plan;
}

std::vector<uint8_t> plane_backgrounds(const Image &image, const ShearOptions &options)
{
    if (!options.plane_backgrounds.empty()) {
        if (options.plane_backgrounds.size() != size_t(image.channels()))
            throw Error("a background needs a value for each of the image's " + std::to_string(image.channels()) +
                        " planes");
        return options.plane_backgrounds;
    }
    std::vector<uint8_t> values(image.channels(), options.background);
    // New area is transparent where the image has alpha.
    if (image.alpha)
        values.back() = 0;
    return values;
}

namespace {

// Transposes the 8 x 8 bytes in rows[0..7] (byte j of row i, in memory order, is
// element (i, j)) in place: three rounds of swapping 1-, 2- and 4-byte blocks between
// pairs of rows, each a shift, an xor and a mask per pair.
void transpose8x8(uint64_t rows[8])
{
    auto swap = [&](int a, int b, int shift, uint64_t mask) {
        const uint64_t t = ((rows[a] >> shift) ^ rows[b]) & mask;
        rows[b] ^= t;
        rows[a] ^= t << shift;
    };
    for (int i = 0; i < 8; i += 2)
        swap(i, i + 1, 8, 0x00ff00ff00ff00ffULL);
    for (int i : {0, 1, 4, 5})
        swap(i, i + 2, 16, 0x0000ffff0000ffffULL);
    for (int i = 0; i < 4; ++i)
        swap(i, i + 4, 32, 0x00000000ffffffffULL);
}

// The block of 8 x 8 bytes at (x0, y0) of src into dst at (y0, x0).
void transpose_block(const Plane &src, Plane &dst, int x0, int y0)
{
    uint64_t rows[8];
    for (int i = 0; i < 8; ++i)
        std::memcpy(&rows[i], src.row(y0 + i) + x0, 8);
    if constexpr (std::endian::native == std::endian::big)
        for (uint64_t &r : rows)
            r = __builtin_bswap64(r);
    transpose8x8(rows);
    if constexpr (std::endian::native == std::endian::big)
        for (uint64_t &r : rows)
            r = __builtin_bswap64(r);
    for (int i = 0; i < 8; ++i)
        std::memcpy(dst.row(x0 + i) + y0, &rows[i], 8);
}

void transpose_plane(const Plane &src, Plane &dst)
{
    // In tiles, so that the rows read and the rows written both stay in the cache
    // (a plain walk down the destination's columns misses on every byte); inside a
    // tile, whole blocks of 8 x 8 go through registers, and the edges byte by byte.
    constexpr int tile = 32;
    for (int y0 = 0; y0 < src.height(); y0 += tile)
        for (int x0 = 0; x0 < src.width(); x0 += tile) {
            const int y1 = std::min(y0 + tile, src.height()), x1 = std::min(x0 + tile, src.width());
            const int y_blocks = y0 + (y1 - y0) / 8 * 8, x_blocks = x0 + (x1 - x0) / 8 * 8;
            for (int y = y0; y < y_blocks; y += 8)
                for (int x = x0; x < x_blocks; x += 8)
                    transpose_block(src, dst, x, y);
            for (int x = x0; x < x1; ++x) {
                uint8_t *out = dst.row(x);
                for (int y = x < x_blocks ? y_blocks : y0; y < y1; ++y)
                    out[y] = src.row(y)[x];
            }
        }
}

} // namespace

Image run_shear(Coprocessors &coprocessors, const Image &image, const ShearOptions &options, const Progress &progress)
{
    ShearPlan plan = plan_shear(image.width, image.height, options.angle);
    const ShearPass &pass = plan.pass;
    std::vector<uint8_t> background = plane_backgrounds(image, options);
    const int planes = image.channels();

    BandOutput output(coprocessors, size_t(pass.dst_width) * size_t(planes), image.height,
                      [&] { return make_image_like(image, pass.dst_width, image.height); });

    BandTasks bands(image.height, 1);
    ProgressMeter meter(progress, double(image.height) * planes);
    coprocessors.run(
        bands.count(),
        [&](ModuleSet &modules) {
            auto s = std::make_shared<Skewer>(skew_module(modules));
            auto band = std::make_shared<BandPlanes>(BandPlanes{band_planes(planes, image.width, skew_margin, 0),
                                                                band_planes(planes, pass.dst_width, skew_margin, 0)});
            return [&, s, band](int t) {
                const BandTasks::Band b = bands[t];
                band_from_channels(image, b.y0, b.rows, band->in, Border::constant);
                for (int c = 0; c < planes; ++c) {
                    Plane &in = band->in[size_t(c)];
                    Plane &to = band->out[size_t(c)];
                    // Each plane's margins hold its own background.
                    for (int r = 0; r < b.rows; ++r)
                        in.fill_row_margins(r, Border::constant, background[size_t(c)]);
                    if (!s->entry(in.row(0) - shear_edge_pad, to.row(0), b.rows, pass.padded, pass.dst_width,
                                  in.stride(), to.stride(), pass.tables.start.data() + b.y0,
                                  pass.tables.length.data() + b.y0))
                        exchange_failed(s->module);
                }
                output.merge(band->out, b.y0, b.rows, planes);
                return double(b.rows) * planes;
            };
        },
        meter.reporter());
    return output.finish();
}

Image run_rotate(Coprocessors &coprocessors, const Image &image, const ShearOptions &options,
                 const Progress &progress)
{
    RotatePlan plan = plan_rotate(image.width, image.height, options.angle);
    if (plan.exact)
        return quarter_turns(image, plan.turns);
    // Turned by a copy only when there is a quarter turn to make.
    const Image turned_copy = plan.turns != 0 ? quarter_turns(image, plan.turns) : Image();
    const Image &turned = plan.turns != 0 ? turned_copy : image;
    std::vector<uint8_t> background = plane_backgrounds(turned, options);
    ProgressMeter meter(progress, double(plan.first.rows + plan.second.rows + plan.third.rows) * turned.channels());
    auto first = shear_planes(coprocessors, planes_of(turned, background), plan.first, background, meter);
    auto second = shear_planes(coprocessors, transposed(first, background), plan.second, background, meter);
    auto third = shear_planes(coprocessors, transposed(second, background), plan.third, background, meter);
    Image out = make_image_like(turned, plan.out_width, plan.out_height);
    for (int c = 0; c < turned.channels(); ++c)
        crop_into_channel(third[c], plan.crop_x, plan.crop_y, background[c], out, c);
    return out;
}

Image shear(ModuleSet &modules, const Image &image, const ShearOptions &options, const Progress &progress)
{
    Coprocessors here(modules);
    return run_shear(here, image, options, progress);
}

Image rotate(ModuleSet &modules, const Image &image, const ShearOptions &options, const Progress &progress)
{
    Coprocessors here(modules);
    return run_rotate(here, image, options, progress);
}

} // namespace imageops
