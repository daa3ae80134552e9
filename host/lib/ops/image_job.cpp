#include "image_job.h"

#include "resize_plan.h"

#include "alpha.h"
#include "cmyk_plan.h"
#include "error.h"
#include "filter_plan.h"
#include "progress_meter.h"
#include "shear_plan.h"

#include <cmath>
#include <numeric>

namespace imageops {

namespace {

// A filter over premultiplied colour. The alpha is filtered with the colour when
// filter_alpha; else it is kept, and the colour divided by the alpha it had.
Image filter_job(Coprocessors &coprocessors, const Image &image, const FilterPlan &plan, const BorderOptions &edges,
                 bool filter_alpha, const Progress &progress)
{
    // An opaque image's colour is its own premultiplied colour, and its alpha
    // would come out of the filter as it went in: filtered as it always was.
    if (fully_opaque(image))
        return run_filter(coprocessors, image, plan, edges, false, progress);
    Image out = run_filter(coprocessors, premultiplied(image), plan, edges, filter_alpha, progress);
    return unpremultiplied(out);
}

Image resize_job(Coprocessors &coprocessors, const Image &image, const ResizeOptions &options,
                 const Progress &progress)
{
    // Alpha is resampled with the colour planes (it is geometry, not colour).
    if (fully_opaque(image))
        return run_resize(coprocessors, image, options, progress);
    return unpremultiplied(run_resize(coprocessors, premultiplied(image), options, progress));
}

uint8_t grey_of(const Rgba &c)
{
    if (c.r == c.g && c.g == c.b)
        return c.r;
    return static_cast<uint8_t>(std::lround(0.2126 * c.r + 0.7152 * c.g + 0.0722 * c.b));
}

// The new area's value in each plane of image (alpha last), premultiplied when
// the image has alpha.
std::vector<uint8_t> background_planes(const Image &image, const ShearJob &job)
{
    Rgba colour;
    if (job.background)
        colour = *job.background;
    else {
        colour.r = colour.g = colour.b = job.options.background;
        colour.a = image.alpha ? 0 : 255;
    }
    std::vector<uint8_t> values;
    switch (image.colour) {
    case Colour::grey: values = {grey_of(colour)}; break;
    case Colour::rgb: values = {colour.r, colour.g, colour.b}; break;
    case Colour::cmyk:
        if (job.background)
            values = {uint8_t(255 - colour.r), uint8_t(255 - colour.g), uint8_t(255 - colour.b), 0};
        else
            values.assign(4, job.options.background);
        break;
    }
    if (image.alpha) {
        for (auto &v : values)
            v = static_cast<uint8_t>((v * colour.a + 127) / 255);
        values.push_back(colour.a);
    }
    return values;
}

Image shear_job(Coprocessors &coprocessors, const Image &image, const ShearJob &job, const Progress &progress)
{
    // A copy only where a see-through background needs an alpha channel.
    const bool add_alpha = job.background && job.background->a < 255;
    const Image with_added_alpha = add_alpha ? with_alpha(image) : Image();
    const Image &source = add_alpha ? with_added_alpha : image;
    ShearOptions options = job.options;
    auto run = [&](const Image &in) {
        options.plane_backgrounds = background_planes(in, job);
        return job.rotate ? run_rotate(coprocessors, in, options, progress)
                          : run_shear(coprocessors, in, options, progress);
    };
    if (!source.alpha)
        return run(source);
    return unpremultiplied(run(premultiplied(source)));
}

} // namespace

void check_job(const JobOptions &job)
{
    if (auto *o = std::get_if<BlurOptions>(&job))
        plan_blur(*o);
    else if (auto *o = std::get_if<ConvolveOptions>(&job))
        plan_convolve(*o);
    else if (auto *o = std::get_if<SharpenOptions>(&job))
        plan_sharpen(*o);
}

Image run_job(Coprocessors &coprocessors, const Image &image, const JobOptions &job, const Progress &progress)
{
    if (auto *o = std::get_if<BlurOptions>(&job))
        return filter_job(coprocessors, image, plan_blur(*o), o->edges, true, progress);
    if (auto *o = std::get_if<SharpenOptions>(&job))
        return filter_job(coprocessors, image, plan_sharpen(*o), o->edges, true, progress);
    if (auto *o = std::get_if<ConvolveOptions>(&job)) {
        FilterPlan plan = plan_convolve(*o);
        // The alpha is filtered with the colour when the kernel averages (its taps
        // sum to the divisor, no offset): a softening kernel softens the edge of
        // the visible area too. Other kernels (edges, emboss) would turn flat
        // alpha into 0 or noise: the alpha is kept.
        long sum = std::accumulate(plan.kernel.begin(), plan.kernel.end(), 0L);
        return filter_job(coprocessors, image, plan, o->edges, sum == plan.scale && plan.offset == 0, progress);
    }
    if (auto *o = std::get_if<ResizeOptions>(&job))
        return resize_job(coprocessors, image, *o, progress);
    if (auto *o = std::get_if<ShearJob>(&job))
        return shear_job(coprocessors, image, *o, progress);
    return run_cmyk(coprocessors, image, std::get<CmykOptions>(job), progress);
}

} // namespace imageops
