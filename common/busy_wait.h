// Waiting for the coprocessor to hand a block back without taking a core from it.
//
// A block usually comes back within a few microseconds of the first poll that
// finds it busy, so the wait first spins with the processor's pause hint; then it
// offers the core to other threads, and past that it sleeps in short naps, so that
// a host thread waiting on a slow block costs next to no processor time. No locks
// and no allocation: the modules call it from their block loops.
#pragma once

#include "block_state.h"

#include <sched.h>
#include <time.h>

#include <atomic>
#include <cstdint>

namespace quon {

class busy_wait {
public:
    // One round of waiting; each call waits a little longer than the one before,
    // up to a short nap.
    void pause()
    {
        if (rounds_ < spin_rounds) {
            cpu_pause();
        } else if (rounds_ < spin_rounds + yield_rounds) {
            sched_yield();
        } else {
            const timespec nap{0, nap_ns};
            nanosleep(&nap, nullptr);
        }
        if (rounds_ < spin_rounds + yield_rounds)
            ++rounds_;
    }

    // Starts over with spinning, once the awaited change has come.
    void reset() { rounds_ = 0; }

    // The processor's hint that this is a spin loop (it saves power and frees the
    // core's shared resources for its sibling thread); a compiler barrier elsewhere.
    static void cpu_pause()
    {
#if defined(__x86_64__) || defined(__i386__)
        __builtin_ia32_pause();
#elif defined(__aarch64__) || defined(__arm__)
        __asm__ __volatile__("yield");
#else
        std::atomic_signal_fence(std::memory_order_seq_cst);
#endif
    }

private:
    static constexpr uint32_t spin_rounds = 200;
    static constexpr uint32_t yield_rounds = 20;
    static constexpr long nap_ns = 20000;

    uint32_t rounds_ = 0;
};

// Polls the block until its state word holds something other than `state`: the
// modules' answer to a block the coprocessor still owns.
inline void wait_while(const xfer_block *block, int32_t state)
{
    busy_wait wait;
    while (load_state(block) == state)
        wait.pause();
}

} // namespace quon
