#include "engine.h"

#include "coprocessor.h"
#include "watchdog.h"

#include <pthread.h>
#include <sys/mman.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <mutex>

namespace standin {

namespace {

// CP0 Status bits set at reset, so that images may use the DSP extension and the
// 64-bit FPU: DSP enable (24), FR (26), CU1 (29).
constexpr uint32_t status_dsp = 1u << 24;
constexpr uint32_t status_fr = 1u << 26;
constexpr uint32_t status_cu1 = 1u << 29;

// One engine call of the set-up: true when it succeeded, else a line on standard
// error naming the call and the engine's own reason, so that a failed quon_start
// says why.
bool engine_ok(uc_err err, const char *call)
{
    if (err == UC_ERR_OK)
        return true;
    std::fprintf(stderr, "quon: engine set-up: %s failed: %s\n", call, uc_strerror(err));
    return false;
}

// Idle engines kept for later exchanges: enough for the few images one operation
// alternates between.
constexpr size_t pool_limit = 4;

struct pool {
    std::mutex mutex;
    std::vector<std::unique_ptr<engine>> idle;
};

pool &engines();

// A fork while another thread holds the pool's lock would leave the child a lock
// nobody will release, so fork waits for the lock and both processes release it.
// The child starts with an empty pool: the engines it inherited are closed there
// (none of them runs in the child, whose only thread is the forking one).
void before_fork()
{
    engines().mutex.lock();
}

void after_fork_in_parent()
{
    engines().mutex.unlock();
}

void after_fork_in_child()
{
    pool &p = engines();
    p.idle.clear();
    p.mutex.unlock();
}

pool &engines()
{
    static pool *const the_pool = [] {
        static pool made;
        // The watchdog's fork handlers before the pool's, so that a fork takes the
        // pool's lock before the watchdog's, in the order an exchange takes them
        // (the watchdog's lock is never held while waiting for another).
        watchdog::instance();
        pthread_atfork(before_fork, after_fork_in_parent, after_fork_in_child);
        return &made;
    }();
    return *the_pool;
}

// The hooks reach the exchange's coprocessor through the engine they were added
// to; every engine keeps its hooks for life.
void on_block(uc_engine *, uint64_t address, uint32_t size, void *self)
{
    (*static_cast<coprocessor **>(self))->block_entered(static_cast<uint32_t>(address), size);
}

void on_exception(uc_engine *, uint32_t exception, void *self)
{
    (*static_cast<coprocessor **>(self))->exception_raised(exception);
}

bool on_invalid_access(uc_engine *, uc_mem_type type, uint64_t address, int, int64_t, void *self)
{
    (*static_cast<coprocessor **>(self))->invalid_access(type, address);
    return false;
}

void on_instruction(uc_engine *, uint64_t, uint32_t, void *self)
{
    (*static_cast<coprocessor **>(self))->count_instruction();
}

void on_store(uc_engine *, uc_mem_type, uint64_t, int, int64_t, void *self)
{
    (*static_cast<coprocessor **>(self))->count_store();
}

} // namespace

std::unique_ptr<engine> engine::acquire(const checked_image &image, bool counting)
{
    {
        pool &p = engines();
        std::lock_guard lock(p.mutex);
        auto same_mode = [&](const std::unique_ptr<engine> &e) { return e->counting_ == counting; };
        auto found = std::find_if(p.idle.begin(), p.idle.end(),
                                  [&](const std::unique_ptr<engine> &e) { return same_mode(e) && e->holds(image); });
        if (found == p.idle.end())
            found = std::find_if(p.idle.begin(), p.idle.end(), same_mode);
        if (found != p.idle.end()) {
            std::unique_ptr<engine> e = std::move(*found);
            p.idle.erase(found);
            return e;
        }
    }
    std::unique_ptr<engine> e(new engine());
    if (!e->open(counting))
        return nullptr;
    return e;
}

void engine::set_up_pool()
{
    engines();
}

void engine::release(std::unique_ptr<engine> used)
{
    if (!used)
        return;
    used->client_ = nullptr;
    pool &p = engines();
    std::lock_guard lock(p.mutex);
    // The most recently used engine goes to the back; the oldest makes room.
    if (p.idle.size() == pool_limit)
        p.idle.erase(p.idle.begin());
    p.idle.push_back(std::move(used));
}

bool engine::open(bool counting)
{
    counting_ = counting;
    // The engine works directly on memory of ours, so the control word and the
    // buffers are plain loads and stores for the coprocessor thread.
    void *ram = mmap(nullptr, zeph_map::ram_bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (ram == MAP_FAILED)
        return false;
    ram_ = static_cast<uint8_t *>(ram);
    if (!engine_ok(uc_open(engine_arch, engine_mode, &uc_), "uc_open")) {
        uc_ = nullptr;
        return false;
    }
    if (!engine_ok(uc_mem_map_ptr(uc_, 0, zeph_map::ram_bytes, UC_PROT_ALL, ram_), "uc_mem_map_ptr"))
        return false;

    uint32_t status = 0;
    if (!engine_ok(uc_reg_read(uc_, UC_MIPS_REG_CP0_STATUS, &status), "uc_reg_read(CP0 Status)"))
        return false;
    status |= status_dsp | status_fr | status_cu1;
    if (!engine_ok(uc_reg_write(uc_, UC_MIPS_REG_CP0_STATUS, &status), "uc_reg_write(CP0 Status)"))
        return false;
    // Every exchange starts from the registers as they are now.
    if (!engine_ok(uc_context_alloc(uc_, &reset_state_), "uc_context_alloc")) {
        reset_state_ = nullptr;
        return false;
    }
    if (!engine_ok(uc_context_save(uc_, reset_state_), "uc_context_save"))
        return false;

    void *client = &client_;
    uc_hook hook;
    if (!hook_every_block() ||
        !engine_ok(uc_hook_add(uc_, &hook, UC_HOOK_INTR, reinterpret_cast<void *>(&on_exception), client, 1, 0),
                   "uc_hook_add(interrupt)") ||
        !engine_ok(uc_hook_add(uc_, &hook, UC_HOOK_MEM_INVALID, reinterpret_cast<void *>(&on_invalid_access), client,
                               1, 0),
                   "uc_hook_add(invalid memory)"))
        return false;
    // Counting costs a call per instruction and makes every load and store take
    // the slow path, so only counting engines have it.
    if (counting &&
        (!engine_ok(uc_hook_add(uc_, &hook, UC_HOOK_CODE, reinterpret_cast<void *>(&on_instruction), client, 1, 0),
                    "uc_hook_add(code)") ||
         !engine_ok(uc_hook_add(uc_, &hook, UC_HOOK_MEM_WRITE, reinterpret_cast<void *>(&on_store), client, 1, 0),
                    "uc_hook_add(memory write)")))
        return false;
    return true;
}

engine::~engine()
{
    if (reset_state_)
        uc_context_free(reset_state_);
    if (uc_)
        uc_close(uc_);
    if (ram_)
        munmap(ram_, zeph_map::ram_bytes);
}

// True when the engine's translated code is that of `image`: the same code words
// were loaded last, and the image run since has left them as they were.
bool engine::holds(const checked_image &image) const
{
    const size_t bytes = 4 * size_t(image.words);
    return loaded_.size() == bytes && std::memcmp(loaded_.data(), image.code, bytes) == 0 &&
           std::memcmp(ram_ + zeph_map::load, image.code, bytes) == 0;
}

bool engine::drop_block_hooks()
{
    for (uc_hook h : block_hooks_)
        if (!engine_ok(uc_hook_del(uc_, h), "uc_hook_del(block)"))
            return false;
    block_hooks_.clear();
    return true;
}

bool engine::add_block_hook(uint64_t begin, uint64_t end)
{
    uc_hook hook;
    if (!engine_ok(uc_hook_add(uc_, &hook, UC_HOOK_BLOCK, reinterpret_cast<void *>(&on_block), &client_, begin, end),
                   "uc_hook_add(block)"))
        return false;
    block_hooks_.push_back(hook);
    return true;
}

bool engine::hook_every_block()
{
    every_block_ = true;
    return drop_block_hooks() && add_block_hook(1, 0); // a range ending before it begins: everywhere
}

// The engine decides at translation whether a block calls the hook, by its start
// address against each hook's range, so the hook goes on the ranges between the hot
// blocks' starts and the image's code is translated again.
bool engine::hook_all_but(const std::vector<uint32_t> &hot, size_t code_bytes)
{
    every_block_ = false;
    if (!drop_block_hooks())
        return false;
    uint64_t from = 0;
    for (uint32_t start : hot) {
        if (from < start && !add_block_hook(from, uint64_t(start) - 1))
            return false;
        from = uint64_t(start) + 1;
    }
    return add_block_hook(from, UINT32_MAX) &&
           engine_ok(uc_ctl_remove_cache(uc_, zeph_map::load, zeph_map::load + code_bytes), "uc_ctl_remove_cache");
}

bool engine::load(const checked_image &image, const void *args, int args_len, uint32_t idle_address)
{
    const size_t bytes = 4 * size_t(image.words);
    if (!holds(image)) {
        // Drop every translation from the load address up: the old image's code
        // and whatever of it was rewritten while it ran.
        if (!loaded_.empty() &&
            !engine_ok(uc_ctl_remove_cache(uc_, zeph_map::load, zeph_map::load + std::max(loaded_.size(), bytes)),
                       "uc_ctl_remove_cache"))
            return false;
        loaded_.assign(image.code, image.code + bytes);
        census_.reset(zeph_map::load, image.words);
        if (!every_block_ && !hook_every_block())
            return false;
    } else if (census()) {
        // The image ran here before: once its hot blocks are known, they go
        // without the hook from this exchange on.
        const std::vector<uint32_t> hot = census_.hot_blocks();
        if (!hot.empty() && !hook_all_but(hot, bytes))
            return false;
    }
    std::memset(ram_, 0, zeph_map::ram_bytes);
    if (args_len > 0)
        std::memcpy(ram_ + zeph_map::args, args, static_cast<size_t>(args_len));
    std::memcpy(ram_ + zeph_map::load, image.code, bytes);

    uint32_t a0 = zeph_map::args;
    uint32_t a1 = static_cast<uint32_t>(args_len);
    uint32_t sp = zeph_map::stack_top;
    uint32_t ra = idle_address; // an entry that returns lands in the idle loop
    return engine_ok(uc_context_restore(uc_, reset_state_), "uc_context_restore") &&
           engine_ok(uc_reg_write(uc_, UC_MIPS_REG_A0, &a0), "uc_reg_write(a0)") &&
           engine_ok(uc_reg_write(uc_, UC_MIPS_REG_A1, &a1), "uc_reg_write(a1)") &&
           engine_ok(uc_reg_write(uc_, UC_MIPS_REG_SP, &sp), "uc_reg_write(sp)") &&
           engine_ok(uc_reg_write(uc_, UC_MIPS_REG_RA, &ra), "uc_reg_write(ra)");
}

} // namespace standin
