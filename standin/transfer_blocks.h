// The two transfer blocks of an exchange and their buffers, kept in the low 4 GiB
// so that a buffer's address fits the block's 32-bit word.
#pragma once

#include "quon.h"

#include <cstddef>
#include <cstdint>

namespace standin {

class transfer_blocks {
public:
    transfer_blocks() = default;
    ~transfer_blocks();
    transfer_blocks(const transfer_blocks &) = delete;
    transfer_blocks &operator=(const transfer_blocks &) = delete;

    // Maps the blocks (both free) and their buffers; false when no memory below
    // 4 GiB is to be had.
    bool allocate();

    xfer_block *block(int index) const { return blocks_ + index; }
    int index_of(const xfer_block *block) const { return block == blocks_ + 1 ? 1 : 0; }
    xfer_block *other(const xfer_block *block) const { return blocks_ + (1 - index_of(block)); }
    // The buffer as mapped: the block's buffer word is the host's to read, but a
    // host that overwrites it must not redirect the coprocessor's copies.
    uint8_t *buffer(int index) const { return buffers_[index]; }

private:
    void *base_ = nullptr;
    std::size_t size_ = 0;
    xfer_block *blocks_ = nullptr;
    uint8_t *buffers_[2] = {};
};

} // namespace standin
