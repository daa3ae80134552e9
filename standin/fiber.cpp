#include "fiber.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>

#if defined(STANDIN_ASAN)
#include <sanitizer/common_interface_defs.h>
#endif
#if defined(STANDIN_TSAN)
#include <sanitizer/tsan_interface.h>
#endif

namespace standin {

namespace {

// The engine's translator and its helpers use a few tens of kilobytes; the rest
// of the mapping is never touched, so it costs address space only.
constexpr size_t stack_bytes = size_t(1) << 20;

size_t page_bytes()
{
    return static_cast<size_t>(sysconf(_SC_PAGESIZE));
}

} // namespace

std::unique_ptr<fiber> fiber::create(body_fn body, void *arg)
{
    std::unique_ptr<fiber> f(new fiber());
    f->body_ = body;
    f->arg_ = arg;
    // A guard page below the stack turns an overflow into a fault, not into
    // corrupted memory.
    const size_t guard = page_bytes();
    void *mapped = mmap(nullptr, guard + stack_bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE,
                        -1, 0);
    if (mapped == MAP_FAILED)
        return nullptr;
    f->stack_ = mapped;
    f->mapped_bytes_ = guard + stack_bytes;
    if (mprotect(mapped, guard, PROT_NONE) != 0 || getcontext(&f->own_) != 0)
        return nullptr;
    f->own_.uc_stack.ss_sp = static_cast<char *>(mapped) + guard;
    f->own_.uc_stack.ss_size = stack_bytes;
    f->own_.uc_link = nullptr; // the body never returns through the context: see entry()
    const auto self = reinterpret_cast<uintptr_t>(f.get());
    makecontext(&f->own_, reinterpret_cast<void (*)()>(&fiber::entry), 2, static_cast<unsigned>(self >> 32),
                static_cast<unsigned>(self & 0xffffffffu));
#if defined(STANDIN_TSAN)
    f->tsan_fiber_ = __tsan_create_fiber(0);
#endif
    return f;
}

fiber::~fiber()
{
#if defined(STANDIN_TSAN)
    if (tsan_fiber_)
        __tsan_destroy_fiber(tsan_fiber_);
#endif
    if (stack_)
        munmap(stack_, mapped_bytes_);
}

void fiber::entry(unsigned high, unsigned low)
{
    fiber *self = reinterpret_cast<fiber *>((uintptr_t(high) << 32) | uintptr_t(low));
#if defined(STANDIN_ASAN)
    __sanitizer_finish_switch_fiber(nullptr, &self->caller_stack_bottom_, &self->caller_stack_size_);
#endif
    self->body_(self->arg_);
    self->finished_ = true;
    self->switch_to_caller(true);
}

void fiber::resume()
{
    switch_to_fiber();
}

void fiber::suspend()
{
    switch_to_caller(false);
}

void fiber::switch_to_fiber()
{
#if defined(STANDIN_TSAN)
    tsan_caller_ = __tsan_get_current_fiber();
    __tsan_switch_to_fiber(tsan_fiber_, 0);
#endif
#if defined(STANDIN_ASAN)
    void *caller_fake_stack = nullptr;
    __sanitizer_start_switch_fiber(&caller_fake_stack, own_.uc_stack.ss_sp, own_.uc_stack.ss_size);
#endif
    swapcontext(&caller_, &own_);
#if defined(STANDIN_ASAN)
    __sanitizer_finish_switch_fiber(caller_fake_stack, nullptr, nullptr);
#endif
}

void fiber::switch_to_caller(bool leaving_for_good)
{
#if defined(STANDIN_TSAN)
    __tsan_switch_to_fiber(tsan_caller_, 0);
#endif
#if defined(STANDIN_ASAN)
    __sanitizer_start_switch_fiber(leaving_for_good ? nullptr : &fake_stack_, caller_stack_bottom_,
                                   caller_stack_size_);
#endif
    if (leaving_for_good) {
        setcontext(&caller_);
        return; // not reached
    }
    swapcontext(&own_, &caller_);
#if defined(STANDIN_ASAN)
    __sanitizer_finish_switch_fiber(fake_stack_, &caller_stack_bottom_, &caller_stack_size_);
#endif
}

} // namespace standin
