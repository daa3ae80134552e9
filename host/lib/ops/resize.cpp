// resize: the plan (resize_plan.h) run pass by pass over every plane of the image.
// Each pass initialises its resampler once with the pass's bank and then drives it
// band by band over each plane with the pass's position and phase table; an axis
// the plan leaves alone is never touched.
#include "error.h"
#include "operations.h"
#include "progress_meter.h"
#include "resize_plan.h"

namespace imageops {

namespace {

// Margins every intermediate plane carries: the widest pass reads 3 pixels before
// its first sample and 4 after its last, plus the horizontal resampler's 8-byte
// alignment on either side and, at the far edge, up to one output pixel of a
// reduction beyond the source (the sides are rounded up).
constexpr int resize_margin_x = 24;
constexpr int resize_margin_y = 8;

// Every entry call is one exchange, and starting one (the coprocessor's program
// loaded, its thread started) costs milliseconds: a resize runs several passes
// per plane, so its bands are long. Its planes are whole in memory anyway.
constexpr int resize_band_rows = 1024;

// One pass over one plane: rows become pass.out_size columns (across) or the
// plane becomes pass.out_size rows (down).
Plane run_pass(const ResizePass &pass, scale_entry *entry, const Module &module, const Plane &src,
               const BorderOptions &edges, ProgressMeter &meter)
{
    bool across = pass.axis == Axis::across;
    Plane dst(across ? pass.out_size : src.width(), across ? src.height() : pass.out_size, resize_margin_x,
              resize_margin_y);
    const int16_t *positions = pass.table.positions.data();
    const uint8_t *phases = pass.table.phases.data();
    for_each_band(dst.height(), [&](int y0, int rows) {
        bool done = across ? entry(src.row(y0), dst.row(y0), rows, dst.width(), src.stride(), dst.stride(), positions,
                                   phases)
                           : entry(src.row(0), dst.row(y0), rows, dst.width(), src.stride(), dst.stride(),
                                   positions + y0, phases + y0);
        if (!done)
            exchange_failed(module);
        meter.add(rows);
    }, resize_band_rows);
    dst.fill_margins(edges.border, edges.constant);
    return dst;
}

} // namespace

Image resize(ModuleSet &modules, const Image &image, const ResizeOptions &options, const Progress &progress)
{
    ResizePlan plan = plan_resize(image.width, image.height, options);
    double units = 0;
    int height = image.height;
    for (const auto &pass : plan.passes) {
        if (pass.axis == Axis::down)
            height = pass.out_size;
        units += height;
    }
    ProgressMeter meter(progress, units * image.channels());

    // Alpha is resampled with the colour planes: it is geometry, not colour.
    std::vector<Plane> planes;
    for (int c = 0; c < image.channels(); ++c) {
        planes.emplace_back(image.width, image.height, resize_margin_x, resize_margin_y);
        plane_from_channel(image, c, planes.back());
        planes.back().fill_margins(options.edges.border, options.edges.constant);
    }
    for (const auto &pass : plan.passes) {
        Module &module = modules.get(pass.axis == Axis::across ? "hscale" : "vscale");
        auto *entry = module.init<scale_entry, taps_init>("filter of " + std::to_string(pass.bank.taps) + " taps",
                                                          pass.bank.taps, pass.bank.coefficients.data());
        for (auto &plane : planes)
            plane = run_pass(pass, entry, module, plane, options.edges, meter);
    }
    Image out = make_image_like(image, plan.out_width, plan.out_height);
    for (int c = 0; c < image.channels(); ++c)
        channel_from_plane(planes[c], out, c);
    return out;
}

} // namespace imageops
