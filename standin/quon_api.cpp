// The access library's exported operations over the emulated coprocessor.
#include "coprocessor.h"
#include "engine_probe.h"
#include "exchange.h"
#include "image_check.h"
#include "quon.h"
#include "quon_standin.h"

#include <pthread.h>
#include <unicorn/unicorn.h>

#include <atomic>
#include <cstdio>
#include <memory>
#include <mutex>

namespace {

// One exchange at a time in the process: quon_start and quon_stop take the lock,
// quon_send only reads the pointer (it runs on the thread that started the
// exchange).
std::mutex exchange_mutex;
std::atomic<standin::exchange *> running{nullptr};

// A child forked while an exchange runs in another thread has no thread to go on
// with it: it starts with no exchange and the lock free, whichever thread held it
// in the parent.
void before_fork()
{
    exchange_mutex.lock();
}

void after_fork_in_parent()
{
    exchange_mutex.unlock();
}

void after_fork_in_child()
{
    running.store(nullptr, std::memory_order_relaxed); // the parent's exchange, not ours
    exchange_mutex.unlock();
}

// Registered as the library is loaded, before any thread of the process can call
// in: a registration made on first use could be under way in one thread while
// another forks, and the child would wait for ever on the half-done initialisation.
bool register_fork_handlers()
{
    // The pool's handlers first: a fork then takes the exchange lock before the
    // pool's, in the order quon_start takes them.
    standin::engine::set_up_pool();
    return pthread_atfork(before_fork, after_fork_in_parent, after_fork_in_child) == 0;
}

[[maybe_unused]] const bool fork_handlers_registered = register_fork_handlers();

std::atomic<bool> counting{false};
std::mutex counts_mutex;
standin::exchange_counts last_counts;
uint64_t last_engine_ns = 0;

bool engine_opens()
{
    uc_engine *uc = nullptr;
    if (uc_open(standin::engine_arch, standin::engine_mode, &uc) != UC_ERR_OK)
        return false;
    uc_close(uc);
    return true;
}

} // namespace

extern "C" {

int quon_test(void)
{
    // Whether the engine opens does not change while the process runs.
    static const bool usable = engine_opens();
    return usable ? 1 : 0;
}

xfer_block *quon_start(const void *image, const void *args, int args_len)
{
    if (args_len < 0 || args_len > QUON_MAX_ARGS_BYTES || (args_len > 0 && !args))
        return nullptr;
    standin::checked_image checked;
    if (!standin::check_image(image, checked))
        return nullptr;
    std::lock_guard lock(exchange_mutex);
    if (running.load(std::memory_order_acquire))
        return nullptr;
    std::unique_ptr<standin::exchange> ex =
        standin::exchange::start(checked, args, args_len, counting.load(std::memory_order_relaxed));
    if (!ex)
        return nullptr;
    xfer_block *first = ex->first();
    running.store(ex.release(), std::memory_order_release);
    return first;
}

xfer_block *quon_send(xfer_block *block)
{
    standin::exchange *ex = running.load(std::memory_order_acquire);
    if (!ex || !block)
        return block; // no exchange: nothing to hand over
    return ex->send(block);
}

void quon_stop(void)
{
    std::lock_guard lock(exchange_mutex);
    std::unique_ptr<standin::exchange> ex(running.exchange(nullptr, std::memory_order_acq_rel));
    if (!ex)
        return;
    const bool counted = ex->counted();
    const standin::exchange_counts counts = ex->stop();
    std::lock_guard counts_lock(counts_mutex);
    last_engine_ns = counts.engine_ns;
    if (counted)
        last_counts = counts;
}

void quon_set_counting(int on)
{
    counting.store(on != 0, std::memory_order_relaxed);
}

int quon_describe_engine(char *text, int size)
{
    // The engine does not change while the process runs: probed once.
    static const std::string line = standin::describe(standin::probe_engine());
    if (text && size > 0)
        std::snprintf(text, static_cast<size_t>(size), "%s", line.c_str());
    return static_cast<int>(line.size());
}

void quon_read_counters(uint64_t *instructions, uint64_t *stores)
{
    std::lock_guard lock(counts_mutex);
    if (instructions)
        *instructions = last_counts.instructions;
    if (stores)
        *stores = last_counts.stores;
}

uint64_t quon_read_engine_time(void)
{
    std::lock_guard lock(counts_mutex);
    return last_engine_ns;
}

} // extern "C"
