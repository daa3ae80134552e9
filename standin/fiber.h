// A piece of work that runs on a stack of its own, in whichever thread resumes it,
// and hands that thread back each time it has to wait.
//
// The coprocessor runs this way: the host's quon_send resumes it, the image works
// through the blocks sent so far, and when it finds no buffer ready the thread
// returns to the host. Nothing sleeps and nothing is woken, so an exchange costs
// no thread switches in the kernel, which on a busy or virtual machine cost tens of
// microseconds each, about as much as the emulated work of a block.
#pragma once


#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define STANDIN_ASAN 1
#endif
#if __has_feature(thread_sanitizer)
#define STANDIN_TSAN 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) && !defined(STANDIN_ASAN)
#define STANDIN_ASAN 1
#endif
#if defined(__SANITIZE_THREAD__) && !defined(STANDIN_TSAN)
#define STANDIN_TSAN 1
#endif

#include <cstddef>
#include <memory>

namespace standin {

class fiber {
public:
    using body_fn = void (*)(void *);

    // A fiber that will run body(arg) when first resumed. Null when its stack
    // cannot be had.
    static std::unique_ptr<fiber> create(body_fn body, void *arg);
    // A fiber that has not finished is simply dropped: its stack is freed, no
    // code of it runs again.
    ~fiber();
    fiber(const fiber &) = delete;
    fiber &operator=(const fiber &) = delete;

    // Runs the fiber until it suspends or its body returns. Call only from
    // outside the fiber, and not once it has finished.
    void resume();
    // Called by the body: hands the thread back to the caller of resume(), which
    // returns; the body goes on where it was at the next resume().
    void suspend();

    bool finished() const { return finished_; }

private:
    fiber() = default;
    friend void fiber_body(fiber *self);
    // The two switches, each telling the sanitizers in use where the thread goes.
    void switch_to_fiber();
    void switch_to_caller(bool leaving_for_good);

    body_fn body_ = nullptr;
    void *arg_ = nullptr;
    void *stack_ = nullptr; // the mapping, its guard page first
    size_t mapped_bytes_ = 0;
    // The saved stack pointers of the fiber and of the thread that resumed it; all
    // else a switch keeps is pushed on the stack it leaves (see fiber.cpp).
    void *own_sp_ = nullptr;
    void *caller_sp_ = nullptr;
    bool finished_ = false;

#if defined(STANDIN_ASAN)
    // The fiber's own fake stack while it is suspended, and the caller's stack.
    void *fake_stack_ = nullptr;
    const void *caller_stack_bottom_ = nullptr;
    size_t caller_stack_size_ = 0;
#endif
#if defined(STANDIN_TSAN)
    void *tsan_fiber_ = nullptr;
    void *tsan_caller_ = nullptr;
#endif
};

} // namespace standin
