// Moving pixels between GIMP drawables and the plug-in's 8-bit buffers.
#pragma once

#include "operations_adapter.h"

#include <babl/babl.h>
#include <libgimp/gimp.h>

namespace coprocessor_plugin {

struct Area {
    int x = 0, y = 0, width = 0, height = 0;
};

// The 8-bit form a drawable is worked on in: perceptual grey or RGB, with alpha
// when the drawable has it; masks and channels as their linear grey values.
// Throws std::runtime_error for an indexed drawable.
const Babl *working_format(gint32 drawable);

// Pixels of an area of the drawable, in its working format.
Pixels read_pixels(gint32 drawable, const Area &area);
// The whole drawable.
Pixels read_pixels(gint32 drawable);

// Writes the part `part` (in the drawable's coordinates) of pixels that cover
// `area`, into the buffer given (the drawable's own or its shadow).
void write_pixels(GeglBuffer *buffer, const Babl *format, const Pixels &pixels, const Area &area, const Area &part);

} // namespace coprocessor_plugin
