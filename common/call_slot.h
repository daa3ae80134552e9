// One call at a time in a module, without waiting: init and every entry hold the
// module's call slot for their whole run, and a call that finds it taken (another
// thread is inside the module) is refused at once: init returns null, an entry 0,
// with nothing read or written. A single-threaded caller always finds it free.
//
// The slot's acquire and release also order the module's records between threads,
// so a call that gets the slot sees every word of the last init that completed.
#pragma once

#include <atomic>

namespace module_calls {

// Taken by call_slot. Defined in call_slot.cpp: each module has its own.
extern std::atomic_flag in_call;

class call_slot {
public:
    call_slot() : held_(!in_call.test_and_set(std::memory_order_acquire)) {}
    ~call_slot()
    {
        if (held_)
            in_call.clear(std::memory_order_release);
    }
    call_slot(const call_slot &) = delete;
    call_slot &operator=(const call_slot &) = delete;

    // True when this call holds the slot and may go on.
    explicit operator bool() const { return held_; }

private:
    bool held_;
};

} // namespace module_calls
