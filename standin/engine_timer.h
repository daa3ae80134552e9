// The time the caller's thread spends inside the emulated core, read around every
// resumption of the core's fiber (about once a buffer).
//
// The monotonic clock costs about 30 ns a read on the machines measured, as much
// as a tenth of a small buffer's emulation; the processor's time-stamp counter reads
// in a few. Ticks are summed and turned into nanoseconds by the ratio of both
// clocks over the timer's whole life, which is an exchange of at least a few
// hundred microseconds. Without a time-stamp counter the monotonic clock is read.
#pragma once

#include <chrono>
#include <cstdint>

#if defined(__x86_64__) || defined(__i386__)
#include <x86intrin.h>
#endif

namespace standin {

class engine_timer {
public:
    engine_timer() : first_ns_(monotonic_ns()), first_ticks_(ticks()) {}

    void start() { started_ = ticks(); }
    void stop() { total_ticks_ += ticks() - started_; }

    // What start-stop spans added up to so far, in nanoseconds.
    uint64_t elapsed_ns() const
    {
        if constexpr (!has_tick_counter)
            return total_ticks_;
        const uint64_t span_ticks = ticks() - first_ticks_;
        const uint64_t span_ns = monotonic_ns() - first_ns_;
        if (span_ticks == 0)
            return 0;
        return static_cast<uint64_t>(static_cast<long double>(total_ticks_) * span_ns / span_ticks);
    }

private:
#if defined(__x86_64__) || defined(__i386__)
    static constexpr bool has_tick_counter = true;
    static uint64_t ticks() { return __rdtsc(); }
#else
    static constexpr bool has_tick_counter = false;
    static uint64_t ticks() { return monotonic_ns(); }
#endif

    static uint64_t monotonic_ns()
    {
        return uint64_t(std::chrono::duration_cast<std::chrono::nanoseconds>(
                            std::chrono::steady_clock::now().time_since_epoch())
                            .count());
    }

    uint64_t first_ns_;
    uint64_t first_ticks_;
    uint64_t started_ = 0;
    uint64_t total_ticks_ = 0;
};

} // namespace standin
