// Binding state of a module: the access library's operations as exported pointers,
// bound at run time by load_shared_code. Every module links its own copy.
#pragma once

#define QUON_BOUND_BY_POINTERS
#include "block_state.h"
#include "quon.h"

#define QUON_EXPORT __attribute__((visibility("default")))

extern "C" {
QUON_EXPORT extern int inited;
QUON_EXPORT extern quon_start_fn *quon_start;
QUON_EXPORT extern quon_send_fn *quon_send;
QUON_EXPORT extern quon_stop_fn *quon_stop;
QUON_EXPORT extern quon_test_fn *quon_test;

// Binds the access library on the first call, then only asks quon_test whether the
// coprocessor is usable. Nonzero: bound and usable. Holds the module's call slot
// (call_slot.h): called while another call is inside the module, it returns 0.
QUON_EXPORT int load_shared_code(void);
}

// load_shared_code's work, for init, which already holds the call slot.
int bind_access_library();
