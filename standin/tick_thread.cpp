/*
 * Runs a background loop that waits on a condition variable for one tick and returns once stop()
 * has set stopping_; otherwise it calls the check with the lock released.
 */
#include "tick_thread.h"

#include <algorithm>
#include <system_error>

namespace standin {

namespace {

constexpr std::chrono::milliseconds first_tick{1};
constexpr std::chrono::milliseconds longest_tick{16};

} // namespace

bool tick_thread::start()
{
    std::lock_guard lock(mutex_);
    stopping_ = false;
    try {
        thread_ = std::thread([this] { loop(); });
    } catch (const std::system_error &) {
        return false;
    }
    return true;
}

void tick_thread::stop()
{
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    woken_.notify_all();
    if (thread_.joinable())
        thread_.join();
}

void tick_thread::loop()
{
    std::chrono::milliseconds tick = first_tick;
    std::unique_lock lock(mutex_);
    for (;;) {
        if (woken_.wait_for(lock, tick, [this] { return stopping_; }))
            return;
        lock.unlock();
        const bool acted = check_();
        lock.lock();
        // After a check that acted, the tick goes back to 1 ms; otherwise it doubles, 1, 2, 4, 8,
        // then stays at 16 ms.
        tick = acted ? first_tick : std::min(2 * tick, longest_tick);
    }
}

} // namespace standin
