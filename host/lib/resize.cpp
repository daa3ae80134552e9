// resize: horizontal then vertical resampling per plane, chained and pre-blurred
// when a reduction is too strong for one pass of at most 8 taps.
//
// One pass resamples a row with 8 taps at most, and the horizontal resampler
// reads at most 64 bytes of a row for 16 consecutive output columns (the vertical
// one 32 rows for 8 output rows). A reduction by s widens the filter s times, so
// only mild reductions fit one pass with the widened filter. Stronger ones are
// split into passes of at most 3x each; every reducing pass first blurs the plane
// with a Gaussian of sigma (s - 1) / 2 (the separable filter, both directions, the
// stronger reduction of the two deciding) and then samples with the filter at its
// own width, which always fits.
#include "error.h"
#include "kernels.h"
#include "operations.h"
#include "progress_meter.h"
#include "resample_tables.h"

#include <cmath>

namespace imageops {

namespace {

constexpr int resize_margin_x = 24;
constexpr int resize_margin_y = 8;
constexpr double max_pass_reduction = 3.0;

bool fits_widened(Filter filter, double factor, bool horizontal)
{
    double s = factor < 1 ? 1 / factor : 1;
    int taps = bank_taps(filter, s);
    if (taps > max_bank_taps)
        return false;
    // 16 columns span 15 steps (one more where a phase rounds up to the next
    // pixel), plus the taps and up to 7 bytes of alignment; 8 rows span 7 steps.
    return horizontal ? std::ceil(15 * s) + 1 + taps + 7 <= 64 : std::ceil(7 * s) + 1 + taps <= 32;
}

} // namespace

std::vector<ResizePass> plan_resize(int width, int height, int out_width, int out_height, Filter filter)
{
    double fx = double(out_width) / width, fy = double(out_height) / height;
    if (fits_widened(filter, fx, true) && fits_widened(filter, fy, false))
        return {{out_width, out_height, 0.0, true}};
    double strongest = 1 / std::min(fx, fy);
    int passes = std::max(1, static_cast<int>(std::ceil(std::log(strongest) / std::log(max_pass_reduction) - 1e-9)));
    std::vector<ResizePass> plan;
    int w = width, h = height;
    for (int i = 1; i <= passes; ++i) {
        int nw = i == passes ? out_width : std::max(1, static_cast<int>(std::lround(width * std::pow(fx, double(i) / passes))));
        int nh = i == passes ? out_height : std::max(1, static_cast<int>(std::lround(height * std::pow(fy, double(i) / passes))));
        double s = std::max(double(w) / nw, double(h) / nh);
        plan.push_back({nw, nh, s > 1 ? (s - 1) / 2 : 0.0, false});
        w = nw;
        h = nh;
    }
    return plan;
}

namespace {

struct Resamplers {
    Module *biplex; // loaded only when the plan pre-blurs
    Module &hscale, &vscale;
};

Plane resize_plane(Resamplers &m, Plane cur, const std::vector<ResizePass> &plan, const ResizeOptions &options,
                   ProgressMeter &meter)
{
    for (const auto &pass : plan) {
        int w = cur.width(), h = cur.height();
        if (pass.blur_sigma > 0) {
            Plane blurred(w, h, resize_margin_x, resize_margin_y);
            BlurOptions b;
            b.sigma = pass.blur_sigma;
            blur_plane(*m.biplex, cur, blurred, b, meter.counter());
            blurred.fill_margins(options.edges.border, options.edges.constant);
            cur = std::move(blurred);
        }
        // Horizontal: rows keep their count, columns become pass.width.
        double sx = double(w) / pass.width;
        FilterBank hbank = build_filter_bank(options.filter, pass.stretched ? sx : 1.0);
        auto htable = build_resample_table(pass.width, sx);
        auto *hentry = m.hscale.init<scale_entry, taps_init>("filter of " + std::to_string(hbank.taps) + " taps",
                                                             hbank.taps, hbank.coefficients.data());
        Plane across(pass.width, h, resize_margin_x, resize_margin_y);
        for_each_band(h, [&](int y0, int rows) {
            if (!hentry(cur.row(y0), across.row(y0), rows, pass.width, cur.stride(), across.stride(),
                        htable.positions.data(), htable.phases.data()))
                exchange_failed(m.hscale);
            meter.add(rows);
        });
        across.fill_margins(options.edges.border, options.edges.constant);
        // Vertical: columns keep their count, rows become pass.height.
        double sy = double(h) / pass.height;
        FilterBank vbank = build_filter_bank(options.filter, pass.stretched ? sy : 1.0);
        auto vtable = build_resample_table(pass.height, sy);
        auto *ventry = m.vscale.init<scale_entry, taps_init>("filter of " + std::to_string(vbank.taps) + " taps",
                                                             vbank.taps, vbank.coefficients.data());
        Plane down(pass.width, pass.height, resize_margin_x, resize_margin_y);
        for_each_band(pass.height, [&](int y0, int rows) {
            if (!ventry(across.row(0), down.row(y0), rows, pass.width, across.stride(), down.stride(),
                        vtable.positions.data() + y0, vtable.phases.data() + y0))
                exchange_failed(m.vscale);
            meter.add(rows);
        });
        down.fill_margins(options.edges.border, options.edges.constant);
        cur = std::move(down);
    }
    return cur;
}

} // namespace

Image resize(ModuleSet &modules, const Image &image, const ResizeOptions &options, const Progress &progress)
{
    if (options.width <= 0 || options.height <= 0)
        throw Error("the new size must be at least 1x1");
    check_dimensions(nullptr, options.width, options.height);
    if (std::max({image.width, image.height, options.width, options.height}) > 32000)
        throw Error("resize works on sides of at most 32000 pixels");
    double fx = double(options.width) / image.width, fy = double(options.height) / image.height;
    if (fx < 1.0 / 50 - 1e-9 || fy < 1.0 / 50 - 1e-9 || fx > 50 + 1e-9 || fy > 50 + 1e-9)
        throw Error("resize factors run from 1/50 to 50");
    auto plan = plan_resize(image.width, image.height, options.width, options.height, options.filter);
    Resamplers m{plan.front().blur_sigma > 0 || plan.size() > 1 ? &modules.get("biplex") : nullptr,
                 modules.get("hscale"), modules.get("vscale")};
    double units = 0;
    int h = image.height;
    for (const auto &pass : plan) {
        units += (pass.blur_sigma > 0 ? h : 0) + h + pass.height;
        h = pass.height;
    }
    ProgressMeter meter(progress, units * image.channels());
    Image out = make_image_like(image, options.width, options.height);
    // Alpha is resampled with the colour planes: it is geometry, not colour.
    for (int c = 0; c < image.channels(); ++c) {
        Plane src(image.width, image.height, resize_margin_x, resize_margin_y);
        plane_from_channel(image, c, src);
        src.fill_margins(options.edges.border, options.edges.constant);
        Plane result = resize_plane(m, std::move(src), plan, options, meter);
        channel_from_plane(result, out, c);
    }
    return out;
}

} // namespace imageops
