// blur, convolve and sharpen: neighbourhood filters over each colour plane; alpha
// is copied through unchanged.
#include "error.h"
#include "kernels.h"
#include "operations.h"
#include "progress_meter.h"

#include <cmath>

namespace imageops {

namespace {

int kernel_half(const BlurOptions &options)
{
    return options.kernel.empty() ? gaussian_taps(options.sigma) / 2 : static_cast<int>(options.kernel.size()) / 2;
}

// Runs fn(src, dst, rows_done) on every colour plane, each plane given margins of
// mx columns and my rows filled by the border mode.
template <typename Fn>
Image filter_colour_planes(const Image &image, int mx, int my, const BorderOptions &edges, ProgressMeter &meter,
                           Fn fn)
{
    Image out = image;
    for (int c = 0; c < image.colour_channels(); ++c) {
        Plane src(image.width, image.height, mx, my);
        plane_from_channel(image, c, src);
        src.fill_margins(edges.border, edges.constant);
        Plane dst(image.width, image.height, 8, 0);
        fn(src, dst, meter.counter());
        channel_from_plane(dst, out, c);
    }
    return out;
}

// Runs an area entry over the planes band by band, reporting each band's rows.
void run_area_entry(const Module &module, area_entry *entry, Plane &src, Plane &dst,
                    const std::function<void(int)> &rows_done)
{
    for_each_band(src.height(), [&](int y0, int rows) {
        if (!entry(src.row(y0), dst.row(y0), src.width(), rows, src.stride(), dst.stride()))
            exchange_failed(module);
        if (rows_done)
            rows_done(rows);
    });
}

} // namespace

void blur_plane(Module &biplex, Plane &src, Plane &dst, const BlurOptions &options, const std::function<void(int)> &rows_done)
{
    int half = kernel_half(options);
    int taps = 2 * half + 1;
    if (taps <= 13) {
        auto kernel = options.kernel.empty() ? gaussian_q14(options.sigma) : kernel_q14(options.kernel);
        auto *entry = biplex.init<area_entry, biplex_init>("kernel of " + std::to_string(taps) + " taps",
                                                           kernel.data(), half);
        run_area_entry(biplex, entry, src, dst, rows_done);
        return;
    }
    auto weights = options.kernel.empty() ? gaussian_weights8(options.sigma) : kernel_weights8(options.kernel);
    auto *entry = biplex.init<long_area_entry, biplex_init>("kernel of " + std::to_string(taps) + " taps",
                                                            weights.data(), half);
    // The row pass leaves each band's rows, with their context rows, in a buffer at
    // the source pitch; the column pass reads up to 7 bytes past the width of a row.
    AlignedBuffer intermediate(size_t(src.stride()) * (band_rows + taps - 1) + 64);
    for_each_band(src.height(), [&](int y0, int rows) {
        if (!entry(src.row(y0), dst.row(y0), src.width(), rows, src.stride(), dst.stride(), intermediate.data()))
            exchange_failed(biplex);
        if (rows_done)
            rows_done(rows);
    });
}

Image blur(ModuleSet &modules, const Image &image, const BlurOptions &options, const Progress &progress)
{
    Module &biplex = modules.get("biplex");
    int half = kernel_half(options);
    ProgressMeter meter(progress, double(image.height) * image.colour_channels());
    return filter_colour_planes(image, std::max(half, 8), half, options.edges, meter,
                                [&](Plane &src, Plane &dst, auto done) { blur_plane(biplex, src, dst, options, done); });
}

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
    size_t n = options.kernel.size();
    if (n != 9 && n != 25)
        throw Error("a convolution kernel has 3x3 or 5x5 values (got " + std::to_string(n) + ")");
    std::vector<int16_t> kernel(n);
    long sum = 0;
    for (size_t i = 0; i < n; ++i) {
        double v = options.kernel[i];
        if (v != std::floor(v) || v < -32768 || v > 32767)
            throw Error("convolution kernel values are integers from -32768 to 32767");
        kernel[i] = static_cast<int16_t>(v);
        sum += kernel[i];
    }
    int scale = options.scale != 0 ? options.scale : (sum != 0 ? static_cast<int>(sum) : 1);
    int half = n == 9 ? 1 : 2;
    Module &fullkern = modules.get("fullkern");
    auto *entry = fullkern.init<area_entry, fullkern_init>("kernel, scale " + std::to_string(scale), kernel.data(),
                                                           half, scale, options.offset);
    ProgressMeter meter(progress, double(image.height) * image.colour_channels());
    return filter_colour_planes(image, 8, half, options.edges, meter, [&](Plane &src, Plane &dst, auto done) {
        run_area_entry(fullkern, entry, src, dst, done);
    });
}

Image sharpen(ModuleSet &modules, const Image &image, const SharpenOptions &options, const Progress &progress)
{
    if (options.threshold < 0 || options.threshold > 255)
        throw Error("the threshold is a level from 0 to 255");
    BlurOptions blur_options;
    blur_options.sigma = options.sigma;
    blur_options.edges = options.edges;
    int half = kernel_half(blur_options);
    Module &biplex = modules.get("biplex");
    Module &edgelift = modules.get("edgelift");
    // The combining step's parameters are the same for every plane: set once, and
    // refused before any plane is blurred.
    auto *combine = edgelift.init<area_entry, edgelift_init>("amount " + std::to_string(options.amount) + "%",
                                                             options.amount, options.threshold);
    ProgressMeter meter(progress, 2.0 * image.height * image.colour_channels());
    return filter_colour_planes(image, std::max(half, 8), half, options.edges, meter, [&](Plane &src, Plane &dst, auto done) {
        // The blurred copy goes to the destination; the combining step reads the
        // original and the blurred copy and writes the result over the copy.
        blur_plane(biplex, src, dst, blur_options, done);
        run_area_entry(edgelift, combine, src, dst, done);
    });
}

} // namespace imageops
