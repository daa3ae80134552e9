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

// Resize on workers: one task per plane, each resizing its plane as a grey image
// (the planes of an image are resized independently, so the bytes are the same).
Image resize_planes(Coprocessors &coprocessors, const Image &image, const ResizeOptions &options,
                    const Progress &progress)
{
    if (coprocessors.in_process())
        return resize(*coprocessors.modules(), image, options, progress);
    // The plan checks the options and gives the result's size, as resize() does.
    const ResizePlan plan = plan_resize(image.width, image.height, options);
    const int out_width = plan.out_width, out_height = plan.out_height;
    std::vector<Plane> planes;
    for (int c = 0; c < image.channels(); ++c)
        planes.emplace_back(out_width, out_height, 8, 0);
    ProgressMeter meter(progress, image.channels());
    coprocessors.run(
        image.channels(),
        [&](ModuleSet &modules) {
            return [&](int c) {
                Image grey = make_image(image.width, image.height, Colour::grey, false);
                for (size_t i = 0; i < grey.pixels.size(); ++i)
                    grey.pixels[i] = image.pixels[i * image.channels() + c];
                Image result = resize(modules, grey, options);
                plane_from_channel(result, 0, planes[c]);
                return 1.0;
            };
        },
        meter.reporter());
    Image out = make_image_like(image, out_width, out_height);
    for (int c = 0; c < image.channels(); ++c)
        channel_from_plane(planes[c], out, c);
    return out;
}

Image resize_job(Coprocessors &coprocessors, const Image &image, const ResizeOptions &options,
                 const Progress &progress)
{
    // Alpha is resampled with the colour planes (it is geometry, not colour).
    if (fully_opaque(image))
        return resize_planes(coprocessors, image, options, progress);
    return unpremultiplied(resize_planes(coprocessors, premultiplied(image), options, progress));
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
    Image source = job.background && job.background->a < 255 ? with_alpha(image) : image;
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
