#include "watchdog.h"

#include <pthread.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

namespace standin {

namespace {

struct arming {
    uc_engine *uc;
    watchdog::clock::time_point deadline;
    std::atomic<bool> *fired;
};

} // namespace

struct watchdog::state {
    std::mutex mutex;
    std::condition_variable wake;
    std::vector<arming> armed;
    bool running = false;
    // When the thread wakes next (max: only when woken). Arming is told to wake it
    // only for an earlier deadline, so the usual re-arming per buffer, each
    // deadline later than the last, costs no system call.
    clock::time_point sleeping_until = clock::time_point::max();

    void watch()
    {
        std::unique_lock lock(mutex);
        for (;;) {
            if (armed.empty()) {
                sleeping_until = clock::time_point::max();
                wake.wait(lock);
                continue;
            }
            const auto first = std::min_element(armed.begin(), armed.end(), [](const arming &a, const arming &b) {
                return a.deadline < b.deadline;
            });
            if (clock::now() < first->deadline) {
                sleeping_until = first->deadline;
                wake.wait_until(lock, first->deadline);
                continue;
            }
            // Stopped under the lock, so that a disarm that has returned is never
            // followed by a stop of that engine.
            first->fired->store(true);
            uc_emu_stop(first->uc);
            armed.erase(first);
        }
    }
};

namespace {

watchdog::state *the_state = nullptr;

// A fork while the watchdog's lock is held would leave the child a lock nobody
// releases; the child has no watchdog thread and no exchange under way, so it
// starts with nothing armed and starts its own thread when it arms.
void before_fork() { the_state->mutex.lock(); }
void after_fork_in_parent() { the_state->mutex.unlock(); }
void after_fork_in_child()
{
    the_state->armed.clear();
    the_state->running = false;
    the_state->sleeping_until = watchdog::clock::time_point::max();
    the_state->mutex.unlock();
}

} // namespace

watchdog &watchdog::instance()
{
    // Never destroyed: its thread waits on it until the process ends.
    static watchdog *const the_watchdog = [] {
        the_state = new state();
        pthread_atfork(before_fork, after_fork_in_parent, after_fork_in_child);
        return new watchdog();
    }();
    return *the_watchdog;
}

watchdog::state &watchdog::s() { return *the_state; }

void watchdog::arm(uc_engine *uc, clock::time_point deadline, std::atomic<bool> *fired)
{
    state &st = s();
    std::lock_guard lock(st.mutex);
    if (!st.running) {
        std::thread([&st] { st.watch(); }).detach();
        st.running = true;
    }
    auto same = std::find_if(st.armed.begin(), st.armed.end(), [uc](const arming &a) { return a.uc == uc; });
    if (same != st.armed.end())
        *same = {uc, deadline, fired};
    else
        st.armed.push_back({uc, deadline, fired});
    if (deadline < st.sleeping_until) {
        st.sleeping_until = deadline;
        st.wake.notify_one();
    }
}

void watchdog::disarm(uc_engine *uc)
{
    state &st = s();
    std::lock_guard lock(st.mutex);
    std::erase_if(st.armed, [uc](const arming &a) { return a.uc == uc; });
}

} // namespace standin
