#include "block_queue.h"

#include <cstdio>
#include <cstdlib>

namespace standin {

void block_queue::push(const sent_block &block)
{
    if (count_ == static_cast<int>(ring_.size())) {
        // Cannot happen with two blocks each queued at most once.
        std::fputs("quon: more blocks queued than exist\n", stderr);
        std::abort();
    }
    ring_[(head_ + count_) % ring_.size()] = block;
    ++count_;
}

bool block_queue::take_next(sent_block &out)
{
    if (count_ == 0)
        return false;
    out = ring_[head_];
    head_ = (head_ + 1) % static_cast<int>(ring_.size());
    --count_;
    return true;
}

} // namespace standin
