// Stops an engine whose image owes an answer for too long.
//
// The image's translated code runs without a look at the clock (the hottest
// blocks have no hook at all, see engine.h), so a thread of the process's own
// keeps the deadlines: while an exchange owes an answer it is armed with one, and
// if it is still armed when the deadline passes, the thread marks it fired and
// stops its engine, whose emulation then returns to report the runaway.
#pragma once

#include <unicorn/unicorn.h>

#include <atomic>
#include <chrono>

namespace standin {

class watchdog {
public:
    using clock = std::chrono::steady_clock;

    // The process's watchdog; its thread starts with the first arming (and again
    // in a forked child, which does not inherit it).
    static watchdog &instance();

    // Until disarmed, `uc` is stopped once `deadline` passes, `fired` being set
    // first. One arming per engine: arming again moves its deadline.
    void arm(uc_engine *uc, clock::time_point deadline, std::atomic<bool> *fired);
    // After this returns, the arming of `uc` no longer fires.
    void disarm(uc_engine *uc);

    watchdog(const watchdog &) = delete;
    watchdog &operator=(const watchdog &) = delete;

    struct state; // the deadlines and the thread (watchdog.cpp)

private:
    watchdog() = default;
    state &s();
};

} // namespace standin
