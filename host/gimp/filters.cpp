/*
 * Runs a neighbourhood filter on a drawable's selected area. filter_drawable reads that area plus
 * the filter's reach and filters it through filter_pixels. It then writes back only the selected
 * rectangle through the shadow buffer, so the margin only feeds the edge pixels.
 */
#include "filters.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace coprocessor_plugin {

namespace {

int whole_percent(double amount)
{
    // Rejects NaN, infinities and magnitudes over a million before rounding, so the rounded value
    // always fits an int. Halves round away from zero: 49.5 gives 50.
    if (!std::isfinite(amount) || std::fabs(amount) > 1e6)
        throw std::runtime_error("amount " + std::to_string(amount) + "% is out of range");
    return static_cast<int>(std::lround(amount));
}

} // namespace

Pixels filter_pixels(Operation operation, const Settings &settings, const Pixels &in, const Progress &progress)
{
    switch (operation) {
    case Operation::blur:
        return blur(in, settings.sigma, progress);
    case Operation::sharpen:
        return sharpen(in, settings.sigma, whole_percent(settings.amount), settings.threshold, progress);
    case Operation::convolve:
        // The kernel is the first kernel_size ints of settings.kernel.
        return convolve(in, std::vector<int>(settings.kernel, settings.kernel + settings.kernel_size), settings.scale,
                        settings.offset, progress);
    default:
        throw std::logic_error("not a neighbourhood filter");
    }
}

int filter_reach(Operation operation, const Settings &settings)
{
    // Sharpen, like blur, reaches by sigma.
    return operation == Operation::convolve ? convolve_reach(settings.kernel_size) : blur_reach(settings.sigma);
}

Area with_margin(gint32 drawable, const Area &area, int margin)
{
    // Clamped to the drawable: for a drawable 100 wide, an area at x 5 that is 10 wide with margin
    // 8 gives x0 0 and x1 23, so the width is 23.
    int x0 = std::max(0, area.x - margin), y0 = std::max(0, area.y - margin);
    int x1 = std::min(gimp_drawable_width(drawable), area.x + area.width + margin);
    int y1 = std::min(gimp_drawable_height(drawable), area.y + area.height + margin);
    return {x0, y0, x1 - x0, y1 - y0};
}

void filter_drawable(Operation operation, const Settings &settings, gint32 drawable, const Progress &progress)
{
    Area selected;
    if (!gimp_drawable_mask_intersect(drawable, &selected.x, &selected.y, &selected.width, &selected.height))
        return; // the selection lies outside this drawable: nothing to change
    const Babl *format = working_format(drawable);
    // Everything that can fail runs before the drawable is touched.
    Area read = with_margin(drawable, selected, filter_reach(operation, settings));
    Pixels result = filter_pixels(operation, settings, read_pixels(drawable, read), progress);

    GeglBuffer *shadow = gimp_drawable_get_shadow_buffer(drawable);
    write_pixels(shadow, format, result, read, selected);
    gegl_buffer_flush(shadow);
    g_object_unref(shadow);
    // TRUE pushes the merge as an undo step, and the update then redraws only the selected
    // rectangle.
    gimp_drawable_merge_shadow(drawable, TRUE);
    gimp_drawable_update(drawable, selected.x, selected.y, selected.width, selected.height);
}

} // namespace coprocessor_plugin
