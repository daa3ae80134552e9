// Stops an engine whose image owes an answer for too long.
//
// The image's translated code runs without a look at the clock (the hottest
// blocks have no hook at all, see engine.h), so a thread of the process's own
// keeps the deadlines: while an exchange owes an answer it is armed with one, and
// if it is still armed when the deadline passes, the thread marks it fired and
// stops its engine, whose emulation then returns to report the runaway.
#pragma once

#include <unicorn/unicorn.h>

#include <time.h>

#include <atomic>
#include <chrono>

namespace standin {

// The kernel's coarse monotonic clock: its few milliseconds of resolution are
// nothing against deadlines of seconds, and it reads in a few nanoseconds where the
// precise clock takes about thirty. An exchange arms the watchdog at every buffer.
struct coarse_clock {
    using duration = std::chrono::nanoseconds;
    using rep = duration::rep;
    using period = duration::period;
    using time_point = std::chrono::time_point<coarse_clock>;
    static constexpr bool is_steady = true;

    static time_point now() noexcept
    {
        timespec t;
        clock_gettime(CLOCK_MONOTONIC_COARSE, &t);
        return time_point(std::chrono::seconds(t.tv_sec) + std::chrono::nanoseconds(t.tv_nsec));
    }
};

class watchdog {
public:
    using clock = coarse_clock;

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
