#include "fiber.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>

#if defined(STANDIN_ASAN)
#include <sanitizer/common_interface_defs.h>
#endif
#if defined(STANDIN_TSAN)
#include <sanitizer/tsan_interface.h>
#endif

#if !defined(__x86_64__)
#error "the fiber switch is written for x86-64"
#endif

// The switch: pushes the registers the calling convention has a function keep
// (rbp, rbx, r12 to r15, the SSE and x87 control words), saves the stack pointer
// in *save_sp, takes load_sp as the stack pointer and pops the same from there.
// The C library's swapcontext would do as well but also makes a system call for
// the signal mask at every switch, and AddressSanitizer warns on every program
// that calls it.
extern "C" __attribute__((visibility("hidden"))) void standin_fiber_switch(void **save_sp, void *load_sp);
// Where a new fiber's first switch lands: calls standin_fiber_run with the fiber,
// which it finds in rbx.
extern "C" __attribute__((visibility("hidden"))) void standin_fiber_start();
extern "C" __attribute__((visibility("hidden"), noreturn, used)) void standin_fiber_run(standin::fiber *self);

asm(R"(
    .text
    .globl standin_fiber_switch
    .hidden standin_fiber_switch
    .type standin_fiber_switch, @function
standin_fiber_switch:
    pushq %rbp
    pushq %rbx
    pushq %r12
    pushq %r13
    pushq %r14
    pushq %r15
    subq $8, %rsp
    stmxcsr (%rsp)
    fnstcw 4(%rsp)
    movq %rsp, (%rdi)
    movq %rsi, %rsp
    ldmxcsr (%rsp)
    fldcw 4(%rsp)
    addq $8, %rsp
    popq %r15
    popq %r14
    popq %r13
    popq %r12
    popq %rbx
    popq %rbp
    ret
    .size standin_fiber_switch, .-standin_fiber_switch

    .globl standin_fiber_start
    .hidden standin_fiber_start
    .type standin_fiber_start, @function
standin_fiber_start:
    movq %rbx, %rdi
    call standin_fiber_run
    ud2
    .size standin_fiber_start, .-standin_fiber_start
)");

namespace standin {

namespace {

// The engine's translator and its helpers use a few tens of kilobytes; the rest
// of the mapping is never touched, so it costs address space only.
constexpr size_t stack_bytes = size_t(1) << 20;

// What a new fiber's stack holds for its first switch, from the saved stack
// pointer up: the control words, the six kept registers, the address to return to.
struct first_frame {
    uint32_t mxcsr;
    uint16_t x87_control;
    uint16_t unused;
    uint64_t r15, r14, r13, r12, rbx, rbp;
    uint64_t return_address;
};
static_assert(sizeof(first_frame) == 64);

size_t page_bytes()
{
    return static_cast<size_t>(sysconf(_SC_PAGESIZE));
}

} // namespace

void fiber_body(fiber *self)
{
#if defined(STANDIN_ASAN)
    __sanitizer_finish_switch_fiber(nullptr, &self->caller_stack_bottom_, &self->caller_stack_size_);
#endif
    self->body_(self->arg_);
    self->finished_ = true;
    self->switch_to_caller(true);
}

} // namespace standin

extern "C" void standin_fiber_run(standin::fiber *self)
{
    standin::fiber_body(self);
    __builtin_unreachable(); // a finished fiber is never resumed
}

namespace standin {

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
    if (mprotect(mapped, guard, PROT_NONE) != 0)
        return nullptr;
    // The frame sits 16-byte aligned, so that the stack is aligned as a call
    // expects once the first switch has returned into standin_fiber_start.
    char *top = static_cast<char *>(mapped) + guard + stack_bytes;
    first_frame frame{};
    frame.mxcsr = 0x1f80;        // all exceptions masked, round to nearest
    frame.x87_control = 0x037f;  // likewise, extended precision
    frame.rbx = reinterpret_cast<uintptr_t>(f.get());
    frame.return_address = reinterpret_cast<uintptr_t>(&standin_fiber_start);
    char *sp = top - 2 * sizeof frame;
    std::memcpy(sp, &frame, sizeof frame);
    f->own_sp_ = sp;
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
    // The usable stack is the mapping's top stack_bytes, above its guard page.
    __sanitizer_start_switch_fiber(&caller_fake_stack, static_cast<char *>(stack_) + (mapped_bytes_ - stack_bytes),
                                   stack_bytes);
#endif
    standin_fiber_switch(&caller_sp_, own_sp_);
#if defined(STANDIN_ASAN)
    __sanitizer_finish_switch_fiber(caller_fake_stack, nullptr, nullptr);
#endif
}

void fiber::switch_to_caller([[maybe_unused]] bool leaving_for_good)
{
#if defined(STANDIN_TSAN)
    __tsan_switch_to_fiber(tsan_caller_, 0);
#endif
#if defined(STANDIN_ASAN)
    __sanitizer_start_switch_fiber(leaving_for_good ? nullptr : &fake_stack_, caller_stack_bottom_,
                                   caller_stack_size_);
#endif
    standin_fiber_switch(&own_sp_, caller_sp_);
#if defined(STANDIN_ASAN)
    __sanitizer_finish_switch_fiber(fake_stack_, &caller_stack_bottom_, &caller_stack_size_);
#endif
}

} // namespace standin
