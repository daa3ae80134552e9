// The CMYK export: the visible image, converted on the coprocessor through a
// printer's profile, written as a TIFF that carries the profile. The image
// itself is not changed.
#pragma once

#include "operations_adapter.h"
#include "procedures.h"

#include <libgimp/gimp.h>

namespace coprocessor_plugin {

// Throws std::runtime_error with the reason; no file is left half-written.
void export_cmyk(const Settings &settings, gint32 image, const Progress &progress);

} // namespace coprocessor_plugin
