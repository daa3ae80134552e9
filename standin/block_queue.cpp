#include "block_queue.h"

#include "busy_wait.h"

#include <cstdio>
#include <cstdlib>

namespace standin {

namespace {

// About ten microseconds of pause hints before the thread sleeps.
constexpr int spin_rounds = 200;

} // namespace

void block_queue::push(const sent_block &block)
{
    {
        std::lock_guard lock(mutex_);
        if (count_ == static_cast<int>(ring_.size())) {
            // Cannot happen with two blocks each queued at most once.
            std::fputs("quon: more blocks queued than exist\n", stderr);
            std::abort();
        }
        ring_[(head_ + count_) % ring_.size()] = block;
        ++count_;
        ready_.store(true, std::memory_order_release);
    }
    changed_.notify_one();
}

void block_queue::request_stop()
{
    {
        std::lock_guard lock(mutex_);
        stop_ = true;
        ready_.store(true, std::memory_order_release);
    }
    changed_.notify_one();
}

bool block_queue::wait_next(sent_block &out)
{
    for (int i = 0; i < spin_rounds && !ready_.load(std::memory_order_acquire); ++i)
        quon::busy_wait::cpu_pause();
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return count_ > 0 || stop_; });
    if (count_ == 0)
        return false;
    out = ring_[head_];
    head_ = (head_ + 1) % static_cast<int>(ring_.size());
    --count_;
    ready_.store(count_ > 0 || stop_, std::memory_order_relaxed);
    return true;
}

} // namespace standin
