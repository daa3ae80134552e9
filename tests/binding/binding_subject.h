// How the binding tests call the init of the module they are built from (the module
// that tests/binding/CMakeLists.txt names): parameters it accepts once the library is
// bound and usable, and parameters it refuses.
#pragma once

#include "image_ops_entries.h"
#include "recording_double.h"

#include <cstdint>

inline void *call_init(const test_support::LoadedModule &module, bool acceptable = true)
{
    static const int16_t kernel[3] = {4096, 8192, 4096};
    return module.sym<biplex_init_fn>("init")(kernel, acceptable ? 1 : 0);
}
