// The neighbourhood filters (blur, sharpen, convolve) on a drawable: only the
// selected area changes, through GIMP's shadow buffer and merge.
#pragma once

#include "drawable_pixels.h"
#include "procedures.h"

namespace coprocessor_plugin {

// The filter on pixels, as the preview and the full run both use it.
Pixels filter_pixels(Operation operation, const Settings &settings, const Pixels &in, const Progress &progress);

// How far past an area a filter reads: the margin that makes an area's result
// equal to the same area of the whole drawable's result.
int filter_reach(Operation operation, const Settings &settings);

// The area with the filter's margin, kept within the drawable.
Area with_margin(gint32 drawable, const Area &area, int margin);

// Filters the selected part of the drawable as one undo step. Throws
// std::runtime_error with the reason when the filter cannot run; the drawable is
// then unchanged.
void filter_drawable(Operation operation, const Settings &settings, gint32 drawable, const Progress &progress);

} // namespace coprocessor_plugin
