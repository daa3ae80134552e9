#include "transfer_blocks.h"

#include <sys/mman.h>
#include <unistd.h>

namespace standin {

// Layout, one page each: the blocks; buffer 0 in the upper half of its page; an
// inaccessible page; buffer 1 likewise; an inaccessible page. A host that writes
// past the end of a buffer faults at once instead of corrupting the other one.
namespace {
constexpr int blocks_page = 0;
constexpr int buffer_page[2] = {1, 3};
constexpr int guard_page[2] = {2, 4};
constexpr int pages = 5;
} // namespace

bool transfer_blocks::allocate()
{
    const std::size_t page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    size_ = pages * page;
    void *base = mmap(nullptr, size_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_32BIT, -1, 0);
    if (base == MAP_FAILED)
        return false;
    base_ = base;
    auto *bytes = static_cast<uint8_t *>(base);
    for (int g : guard_page)
        mprotect(bytes + g * page, page, PROT_NONE);
    blocks_ = reinterpret_cast<xfer_block *>(bytes + blocks_page * page);
    for (int i = 0; i < 2; ++i) {
        buffers_[i] = bytes + buffer_page[i] * page + page - QUON_BUFFER_BYTES;
        blocks_[i] = xfer_block{};
        blocks_[i].buffer = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(buffers_[i]));
    }
    return true;
}

transfer_blocks::~transfer_blocks()
{
    if (base_)
        munmap(base_, size_);
}

} // namespace standin
