// The emulator engines of the process, kept from one exchange to the next.
//
// Opening an engine and translating an image afresh cost far more than a short
// exchange, so an engine outlives its exchange: it goes back to a small pool with
// its image's translated code, and the next exchange of the same image finds that
// code ready. Memory is cleared and the registers reset at every load; translated
// code is dropped when another image (or an image that rewrote its own code) is
// loaded. An engine serves one exchange at a time; a second exchange running at
// the same time gets an engine of its own.
//
// A hook at the start of translated blocks drives the control word
// (coprocessor.h). An engine puts it on every block while it learns an image
// (block_census.h); once the image's hottest blocks are known, later exchanges of
// that image run them without it, which saves a call out of the translated code
// on nearly every block. Counting engines keep it on every block.
#pragma once

#include "block_census.h"
#include "image_check.h"

#include <unicorn/unicorn.h>

#include <cstdint>
#include <memory>
#include <vector>

namespace standin {

class coprocessor;

// The coprocessor's memory map.
namespace zeph_map {
constexpr uint32_t ram_bytes = 0xa000;
constexpr uint32_t args = 0x1000;
constexpr uint32_t load = 0x2000;
constexpr uint32_t stack_top = 0x7ff0;
constexpr uint32_t control = 0x8000;
constexpr uint32_t descriptor = 0x8004;
constexpr uint32_t buffer[2] = {0x8800, 0x9000};
} // namespace zeph_map

// The core the engine emulates: MIPS32, big-endian.
constexpr uc_arch engine_arch = UC_ARCH_MIPS;
constexpr uc_mode engine_mode = static_cast<uc_mode>(UC_MODE_MIPS32 | UC_MODE_BIG_ENDIAN);

class engine {
public:
    // An engine for one exchange, counting instructions and stores or not: a
    // pooled one (preferably with `image` already translated) or a new one. Null
    // when no engine can be opened.
    static std::unique_ptr<engine> acquire(const checked_image &image, bool counting);
    // Hands the engine back to the pool once its exchange has ended.
    static void release(std::unique_ptr<engine> used);
    // Creates the pool and its fork handlers (a forked child starts with an empty
    // pool and its lock free) if not done yet. Fork handlers registered after this
    // one take their locks before the pool's.
    static void set_up_pool();

    ~engine();
    engine(const engine &) = delete;
    engine &operator=(const engine &) = delete;

    // Zeroes memory, loads the image and the arguments and resets the registers
    // for the image's entry; `idle_address` is where a returning entry lands.
    bool load(const checked_image &image, const void *args, int args_len, uint32_t idle_address);

    uc_engine *uc() const { return uc_; }
    uint8_t *ram() const { return ram_; }

    // The coprocessor whose exchange this engine runs: the hooks call it.
    void attach(coprocessor *core) { client_ = core; }

    // Where the coprocessor reports the blocks it enters, while the engine learns
    // its image; null once it has (or for a counting engine).
    block_census *census() { return every_block_ && !counting_ ? &census_ : nullptr; }
    // Whether the hook runs on every block, so that the last block it saw is the
    // one the image runs.
    bool watches_every_block() const { return every_block_; }

private:
    engine() = default;
    bool open(bool counting);
    bool holds(const checked_image &image) const;
    // Puts the block hook on every block, or on every block but `hot`; the
    // translations made with the old hooks go.
    bool hook_every_block();
    bool hook_all_but(const std::vector<uint32_t> &hot, size_t code_bytes);
    bool drop_block_hooks();
    bool add_block_hook(uint64_t begin, uint64_t end);

    uc_engine *uc_ = nullptr;
    uint8_t *ram_ = nullptr;
    uc_context *reset_state_ = nullptr;
    bool counting_ = false;
    // The code words last loaded, whose translation the engine may hold.
    std::vector<uint8_t> loaded_;
    coprocessor *client_ = nullptr;
    std::vector<uc_hook> block_hooks_;
    bool every_block_ = true;
    block_census census_;
};

} // namespace standin
