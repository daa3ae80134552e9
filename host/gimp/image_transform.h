// resize, rotate and shear of the whole image, as GIMP's own transforms act:
// every layer (and its mask) is transformed, the canvas follows, and each layer
// keeps its place relative to the others.
#pragma once

#include "operations_adapter.h"
#include "procedures.h"

#include <libgimp/gimp.h>

namespace coprocessor_plugin {

// Transforms the image as one undo step. Every layer's result is computed before
// the image is touched, so a refusal (or a cancel) leaves the image as it was.
// Throws std::runtime_error with the reason.
void transform_image(Operation operation, const Settings &settings, gint32 image, const Progress &progress);

} // namespace coprocessor_plugin
