#include "binding.h"

#include "call_slot.h"

#include <dlfcn.h>

#ifndef QUON_LIBRARY_PATH
#error "QUON_LIBRARY_PATH must name the access library this module binds"
#endif

extern "C" {
int inited = 0;
quon_start_fn *quon_start = nullptr;
quon_send_fn *quon_send = nullptr;
quon_stop_fn *quon_stop = nullptr;
quon_test_fn *quon_test = nullptr;
}

int bind_access_library()
{
    if (inited == 0) {
        // Mode 2: every symbol of the library resolved at once. The handle is not
        // kept; the library stays loaded for the life of the process.
        void *handle = dlopen(QUON_LIBRARY_PATH, RTLD_NOW);
        if (handle == nullptr)
            return 0;
        quon_start = reinterpret_cast<quon_start_fn *>(dlsym(handle, "quon_start"));
        quon_send = reinterpret_cast<quon_send_fn *>(dlsym(handle, "quon_send"));
        quon_stop = reinterpret_cast<quon_stop_fn *>(dlsym(handle, "quon_stop"));
        quon_test = reinterpret_cast<quon_test_fn *>(dlsym(handle, "quon_test"));
        // A library without the three exchange operations could only crash the
        // entry functions later: it does not count as bound.
        if (quon_start == nullptr || quon_send == nullptr || quon_stop == nullptr)
            return 0;
        inited = 1;
    }
    if (quon_test != nullptr)
        return quon_test();
    return 1;
}

int load_shared_code(void)
{
    const module_calls::call_slot slot;
    return slot ? bind_access_library() : 0;
}
