// A thread beside a running engine that calls a check now and then: at first every
// millisecond, backing off to every 16 ms while the check finds nothing to do, and
// back to every millisecond after it has acted. The engine runs without a hook on
// most of its code, so this is how a stuck or runaway image is noticed at all.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

namespace standin {

class tick_thread {
public:
    // `check` returns true when it acted. Started by start(), which is false when
    // no thread can be had; ended by stop() or the destructor.
    explicit tick_thread(std::function<bool()> check) : check_(std::move(check)) {}
    ~tick_thread() { stop(); }
    tick_thread(const tick_thread &) = delete;
    tick_thread &operator=(const tick_thread &) = delete;

    bool start();
    void stop();

private:
    void loop();

    std::function<bool()> check_;
    std::mutex mutex_;
    std::condition_variable woken_;
    bool stopping_ = false;
    std::thread thread_;
};

} // namespace standin
