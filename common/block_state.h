// The handshake on a transfer block's state word, shared by every side of an
// exchange: the host hands a block over by storing its tag with release, the other
// side hands it back the same way, and each reads the word afresh with acquire
// before it touches the block's words or buffer.
#pragma once

#include "quon.h"

#include <atomic>
#include <cstdint>

namespace quon {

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
