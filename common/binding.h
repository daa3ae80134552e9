// Binding state of a module: the access library's operations as exported pointers,
// bound at run time by load_shared_code. Every module links its own copy.
#pragma once

#define QUON_BOUND_BY_POINTERS
#include "quon.h"

#include <atomic>

#define QUON_EXPORT __attribute__((visibility("default")))

extern "C" {
QUON_EXPORT extern int inited;
QUON_EXPORT extern quon_start_fn *quon_start;
QUON_EXPORT extern quon_send_fn *quon_send;
QUON_EXPORT extern quon_stop_fn *quon_stop;
QUON_EXPORT extern quon_test_fn *quon_test;

// Binds the access library on the first call, then only asks quon_test whether the
// coprocessor is usable. Nonzero: bound and usable.
QUON_EXPORT int load_shared_code(void);
}

namespace quon {

// The block's state word is written by the coprocessor side on another thread:
// read it afresh with acquire, hand the block over with release.
inline int32_t load_state(const xfer_block *block)
{
    return std::atomic_ref<int32_t>(const_cast<int32_t &>(block->state)).load(std::memory_order_acquire);
}

inline void store_state(xfer_block *block, int32_t value)
{
    std::atomic_ref<int32_t>(const_cast<int32_t &>(block->state)).store(value, std::memory_order_release);
}

inline unsigned char *buffer_of(const xfer_block *block)
{
    return reinterpret_cast<unsigned char *>(static_cast<uintptr_t>(block->buffer));
}

} // namespace quon
