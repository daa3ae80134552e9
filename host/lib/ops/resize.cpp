// resize: the plan (resize_plan.h) run pass by pass over every plane of the image.
// Each pass is a stage on the coprocessors: each initialises its resampler once
// with the pass's bank and then drives it band by band with the pass's position
// and phase table; an axis the plan leaves alone is never touched.
#include "coprocessors.h"
#include "error.h"
#include "operations.h"
#include "plane_tasks.h"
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

// Every entry call is one exchange, and starting one costs the stand-in tens of
// microseconds (its engine and the image's translated code are kept from the last
// exchange): bands long enough for that to vanish, short enough that a pass
// splits evenly over a few coprocessors.
constexpr int resize_band_rows = 256;

// One pass over every plane, as a stage of bands of output rows: rows become
// pass.out_size columns (across) or each plane becomes pass.out_size rows (down).
// Every output row depends on the source and the pass's tables alone, so the bands
// give the same bytes wherever and in whatever order they run.
std::vector<Plane> run_pass(Coprocessors &coprocessors, const ResizePass &pass, const std::vector<Plane> &src,
                            const BorderOptions &edges, ProgressMeter &meter)
{
    const bool across = pass.axis == Axis::across;
    const Plane::Memory results = coprocessors.result_memory();
    std::vector<Plane> dst;
    for (const Plane &plane : src)
        dst.emplace_back(across ? pass.out_size : plane.width(), across ? plane.height() : pass.out_size,
                         resize_margin_x, resize_margin_y, results);
    const int16_t *positions = pass.table.positions.data();
    const uint8_t *phases = pass.table.phases.data();
    const BandTasks bands(dst.empty() ? 0 : dst[0].height(), static_cast<int>(dst.size()), resize_band_rows);
    coprocessors.run(
        bands.count(),
        [&](ModuleSet &modules) {
            Module &module = modules.get(across ? "hscale" : "vscale");
            auto *entry = module.init<scale_entry, taps_init>("filter of " + std::to_string(pass.bank.taps) + " taps",
                                                              pass.bank.taps, pass.bank.coefficients.data());
            return [&, entry, m = &module](int t) {
                const BandTasks::Band b = bands[t];
                const Plane &in = src[b.plane];
                Plane &out = dst[b.plane];
                const bool done = across ? entry(in.row(b.y0), out.row(b.y0), b.rows, out.width(), in.stride(),
                                                 out.stride(), positions, phases)
                                         : entry(in.row(0), out.row(b.y0), b.rows, out.width(), in.stride(),
                                                 out.stride(), positions + b.y0, phases + b.y0);
                if (!done)
                    exchange_failed(*m);
                return double(b.rows);
            };
        },
        meter.reporter());
    for (Plane &plane : dst)
        plane.fill_margins(edges.border, edges.constant);
    return dst;
}

} // namespace

Image run_resize(Coprocessors &coprocessors, const Image &image, const ResizeOptions &options,
                 const Progress &progress)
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
    for (int c = 0; c < image.channels(); ++c)
        planes.emplace_back(image.width, image.height, resize_margin_x, resize_margin_y, Plane::Memory::private_to_process);
    planes_from_channels(image, planes);
    for (Plane &p : planes)
        p.fill_margins(options.edges.border, options.edges.constant);
    for (const auto &pass : plan.passes)
        planes = run_pass(coprocessors, pass, planes, options.edges, meter);
    Image out = make_image_like(image, plan.out_width, plan.out_height);
    channels_from_planes(planes, out);
    return out;
}

Image resize(ModuleSet &modules, const Image &image, const ResizeOptions &options, const Progress &progress)
{
    Coprocessors here(modules);
    return run_resize(here, image, options, progress);
}

} // namespace imageops
