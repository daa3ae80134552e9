// blur, convolve and sharpen: neighbourhood filters over each plane, planned once
// per image and run band by band. Alpha is copied through unchanged unless the
// caller filters it too (premultiplied images).
#include "band_output.h"
#include "error.h"
#include "filter_plan.h"
#include "kernels.h"
#include "number_text.h"
#include "operations.h"
#include "plane_tasks.h"
#include "progress_meter.h"

#include <cmath>
#include <memory>

namespace imageops {

// An empty kernel means a Gaussian of sigma, and the tap count alone picks the path. For example,
// 13 taps give half 6 and Q14 taps, while 15 taps give half 7 and 8-bit weights; only the chosen
// path's vector is filled.
BlurPlan plan_blur_kernel(const BlurOptions &options)
{
    BlurPlan plan;
    bool gaussian = options.kernel.empty();
    int taps = gaussian ? gaussian_taps(options.sigma) : static_cast<int>(options.kernel.size());
    plan.half = taps / 2;
    plan.long_path = taps > 13;
    plan.what = "kernel of " + std::to_string(taps) + " taps";
    if (plan.long_path)
        plan.weights = gaussian ? gaussian_weights8(options.sigma) : kernel_weights8(options.kernel);
    else
        plan.q14 = gaussian ? gaussian_q14(options.sigma) : kernel_q14(options.kernel);
    return plan;
}

FilterPlan plan_blur(const BlurOptions &options)
{
    FilterPlan plan;
    plan.kind = FilterPlan::Kind::blur;
    plan.blur = plan_blur_kernel(options);
    // Columns keep a margin of at least 8 whatever the kernel, and rows only the kernel's half. A
    // 5-tap blur gets margins 8 and 2, and a 31-tap blur gets 15 and 15.
    plan.margin_x = std::max(plan.blur.half, 8);
    plan.margin_y = plan.blur.half;
    return plan;
}

FilterPlan plan_convolve(const ConvolveOptions &options)
{
    size_t n = options.kernel.size();
    if (n != 9 && n != 25)
        throw Error("a convolution kernel has 3x3 or 5x5 values (got " + std::to_string(n) + ")");
    if (options.offset < min_convolve_offset || options.offset > max_convolve_offset)
        throw Error("the offset runs from " + std::to_string(min_convolve_offset) + " to " +
                    std::to_string(max_convolve_offset) + " (got " + std::to_string(options.offset) + ")");
    FilterPlan plan;
    plan.kind = FilterPlan::Kind::convolve;
    plan.kernel.resize(n);
    long sum = 0;
    for (size_t i = 0; i < n; ++i) {
        double v = options.kernel[i];
        // Fractions and values outside 16 bits are refused before the cast, so the stored taps
        // equal the given values.
        if (v != std::floor(v) || v < -32768 || v > 32767)
            throw Error("convolution kernel values are integers from -32768 to 32767");
        plan.kernel[i] = static_cast<int16_t>(v);
        sum += plan.kernel[i];
    }
    // A given scale is used as it is. Otherwise the taps' sum is used, and 1 when that sum is 0:
    // nine 1s give 9, and the edge preset (sum 0) gives 1.
    plan.scale = options.scale != 0 ? options.scale : (sum != 0 ? static_cast<int>(sum) : 1);
    plan.offset = options.offset;
    plan.half = n == 9 ? 1 : 2;
    plan.margin_x = 8;
    plan.margin_y = plan.half;
    plan.what = "kernel, scale " + std::to_string(plan.scale);
    return plan;
}

// Only sigma is passed on, so the blurred copy is always a Gaussian. A threshold outside 0..255 is
// refused before any module is bound.
FilterPlan plan_sharpen(const SharpenOptions &options)
{
    if (options.threshold < 0 || options.threshold > 255)
        throw Error("the threshold is a level from 0 to 255");
    BlurOptions blur_options;
    blur_options.sigma = options.sigma;
    FilterPlan plan;
    plan.kind = FilterPlan::Kind::sharpen;
    plan.blur = plan_blur_kernel(blur_options);
    plan.margin_x = std::max(plan.blur.half, 8);
    plan.margin_y = plan.blur.half;
    plan.amount = options.amount;
    plan.threshold = options.threshold;
    plan.what = "amount " + std::to_string(options.amount) + "%";
    // Two progress units per plane row, matching what each band task reports for sharpen.
    plan.passes = 2;
    return plan;
}

namespace {

// A plan's entries, bound in one process: init once, then any band of any plane.
class FilterRun {
public:
    // Convolve binds fullkern alone. Sharpen binds edgelift and then the biplex blur, and blur
    // binds only biplex. The plan's what text goes to each init.
    FilterRun(ModuleSet &modules, const FilterPlan &plan) : plan_(plan)
    {
        if (plan.kind == FilterPlan::Kind::convolve) {
            module_ = &modules.get("fullkern");
            area_ = module_->init<area_entry, fullkern_init>(plan.what, plan.kernel.data(), plan.half, plan.scale,
                                                             plan.offset);
            return;
        }
        if (plan.kind == FilterPlan::Kind::sharpen) {
            // The combining step first: refused before any plane is blurred.
            combiner_ = &modules.get("edgelift");
            combine_ = combiner_->init<area_entry, edgelift_init>(plan.what, plan.amount, plan.threshold);
        }
        bind_blur(modules.get("biplex"));
    }

    // Binds only the blur on the module given, with no combining step, whatever the plan's kind.
    FilterRun(Module &biplex, const FilterPlan &plan) : plan_(plan) { bind_blur(biplex); }

    void bind_blur(Module &biplex)
    {
        module_ = &biplex;
        const BlurPlan &b = plan_.blur;
        if (b.long_path) {
            long_ = biplex.init<long_area_entry, biplex_init>(b.what, b.weights.data(), b.half);
        } else {
            area_ = biplex.init<area_entry, biplex_init>(b.what, b.q14.data(), b.half);
        }
    }

    // Rows y0 .. y0 + rows - 1 of dst from src.
    void band(const Plane &src, Plane &dst, int y0, int rows)
    {
        uint8_t *in = const_cast<uint8_t *>(src.row(y0));
        if (long_ != nullptr) {
            // The row pass leaves each band's rows, with their context rows, in a
            // buffer at the source pitch; the column pass reads up to 7 bytes past
            // the width of a row.
            size_t bytes = size_t(src.stride()) * (band_rows + 2 * plan_.blur.half) + 64;
            // The buffer only grows, so it is reused across every band and plane this run handles.
            // With stride 1040 and half 10 it holds 1040 × 116 + 64 = 120704 bytes.
            if (intermediate_bytes_ < bytes) {
                intermediate_ = std::make_unique<AlignedBuffer>(bytes);
                intermediate_bytes_ = bytes;
            }
            // A false return from an entry ends in exchange_failed for the module that ran it.
            if (!long_(in, dst.row(y0), src.width(), rows, src.stride(), dst.stride(), intermediate_->data()))
                exchange_failed(*module_);
        } else if (!area_(in, dst.row(y0), src.width(), rows, src.stride(), dst.stride())) {
            exchange_failed(*module_);
        }
        // Sharpen: the blurred copy is in the destination; the combining step reads
        // the original and the copy and writes the result over the copy.
        if (combine_ != nullptr && !combine_(in, dst.row(y0), src.width(), rows, src.stride(), dst.stride()))
            exchange_failed(*combiner_);
    }

private:
    // Held by reference, so the plan must outlive every FilterRun made from it.
    const FilterPlan &plan_;
    Module *module_ = nullptr;
    // For convolve and the short blur only area_ is set, and for the long blur only long_. band()
    // calls whichever is non-null.
    area_entry *area_ = nullptr;
    long_area_entry *long_ = nullptr;
    Module *combiner_ = nullptr;
    area_entry *combine_ = nullptr;
    std::unique_ptr<AlignedBuffer> intermediate_;
    size_t intermediate_bytes_ = 0;
};

Image filter_image(Coprocessors &coprocessors, const Image &image, const FilterPlan &plan,
                   const BorderOptions &edges, bool filter_alpha, const Progress &progress)
{
    // Only colour planes are filtered unless filter_alpha. Channels stays the full count, so the
    // merge and the alpha copy address interleaved pixels correctly.
    const int planes = filter_alpha ? image.channels() : image.colour_channels();
    const int channels = image.channels();
    const bool copy_alpha = image.alpha && !filter_alpha;

    BandOutput output(coprocessors, image.row_bytes(), image.height,
                      [&] { return make_image_like(image, image.width, image.height); });

    // One plane per task count, so each task filters every plane of one band. A height of 200
    // gives 3 tasks of 96, 96 and 8 rows.
    BandTasks bands(image.height, 1);
    // The total is rows × planes × passes. A 96-row sharpen band of an RGB image reports 96 × 3 ×
    // 2 = 576 units.
    ProgressMeter meter(progress, double(image.height) * planes * plan.passes);
    coprocessors.run(
        bands.count(),
        [&](ModuleSet &modules) {
            // Made once per ModuleSet and shared by all its tasks. Input planes carry the plan's
            // margins, and output planes carry 8 columns and no rows.
            auto run = std::make_shared<FilterRun>(modules, plan);
            auto band = std::make_shared<BandPlanes>(BandPlanes{
                band_planes(planes, image.width, plan.margin_x, plan.margin_y), band_planes(planes, image.width, 8, 0)});
            return [&, run, band](int t) {
                const BandTasks::Band b = bands[t];
                // Refills the band's input planes with rows y0 onward, with their margins taken
                // from the border option or the constant.
                band_from_channels(image, b.y0, b.rows, band->in, edges.border, edges.constant);
                for (int c = 0; c < planes; ++c)
                    run->band(band->in[size_t(c)], band->out[size_t(c)], 0, b.rows);
                output.merge(band->out, b.y0, b.rows, channels);
                if (copy_alpha)
                    output.copy_alpha(image, b.y0, b.rows, channels);
                return double(b.rows) * planes * plan.passes;
            };
        },
        meter.reporter());
    return output.finish();
}

} // namespace

Image run_filter(Coprocessors &coprocessors, const Image &image, const FilterPlan &plan, const BorderOptions &edges,
                 bool filter_alpha, const Progress &progress)
{
    return filter_image(coprocessors, image, plan, edges, filter_alpha, progress);
}

// blur, convolve and sharpen each run on the single module set given, and never filter alpha: a
// filtered image keeps its source alpha.
Image blur(ModuleSet &modules, const Image &image, const BlurOptions &options, const Progress &progress)
{
    Coprocessors here(modules);
    return run_filter(here, image, plan_blur(options), options.edges, false, progress);
}

// The presets' taps sum to 1, 0 and 1, so with scale 0 each gets scale 1 from plan_convolve. Any
// other name throws, listing the three.
std::vector<double> convolve_preset(const std::string &name)
{
    if (name == "sharpen")
        return {0, -1, 0, -1, 5, -1, 0, -1, 0};
    if (name == "edge")
        return {-1, -1, -1, -1, 8, -1, -1, -1, -1};
    if (name == "emboss")
        return {-2, -1, 0, -1, 1, 1, 0, 1, 2};
    throw Error("unknown kernel preset '" + name + "' (sharpen, edge, emboss)");
}

Image convolve(ModuleSet &modules, const Image &image, const ConvolveOptions &options, const Progress &progress)
{
    Coprocessors here(modules);
    return run_filter(here, image, plan_convolve(options), options.edges, false, progress);
}

Image sharpen(ModuleSet &modules, const Image &image, const SharpenOptions &options, const Progress &progress)
{
    Coprocessors here(modules);
    return run_filter(here, image, plan_sharpen(options), options.edges, false, progress);
}

} // namespace imageops
