// The emulated coprocessor running one program image for one exchange.
//
// The core runs on the exchange's own thread in one emulation from the image's
// entry to its idle loop. A hook at the start of every translated block drives the
// control word: when the image has written 0 over a ready buffer, the results go
// back to the host block; when no buffer is ready, the thread sleeps on the block
// queue until the host sends one (or asks to stop) and only then lets the image
// run on, so the image never spins on an idle control word.
#pragma once

#include "block_queue.h"
#include "image_check.h"
#include "transfer_blocks.h"

#include <unicorn/unicorn.h>

#include <chrono>
#include <cstdint>
#include <memory>

namespace standin {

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

namespace control_bits {
constexpr uint32_t ready = 0x80;
constexpr uint32_t stop = 0x40;
constexpr uint32_t select_buffer1 = 0x10;
} // namespace control_bits

// How long an image may owe an answer (a ready buffer back, or its idle loop after
// the stop bit) before it counts as a runaway. Far above any real block's time.
constexpr std::chrono::milliseconds default_answer_limit{20000};

struct exchange_counts {
    uint64_t instructions = 0;
    uint64_t stores = 0;
};

class coprocessor {
public:
    // Opens an engine with zeroed memory, the image loaded at 0x2000 and the
    // arguments at 0x1000. Null when no engine can be opened.
    static std::unique_ptr<coprocessor> create(const checked_image &image, const void *args, int args_len,
                                               bool counting, transfer_blocks &blocks, block_queue &queue,
                                               std::chrono::milliseconds answer_limit);
    ~coprocessor();
    coprocessor(const coprocessor &) = delete;
    coprocessor &operator=(const coprocessor &) = delete;

    // Runs the image until it reaches its idle loop after the stop bit; aborts the
    // process with a message when the image faults. Call once, on the exchange's
    // thread.
    void run();

    // What the image executed, when counting was asked for.
    exchange_counts counts() const { return counts_; }

private:
    coprocessor(const checked_image &image, transfer_blocks &blocks, block_queue &queue,
                std::chrono::milliseconds answer_limit);
    bool open(const void *args, int args_len, bool counting);

    static void on_block(uc_engine *uc, uint64_t address, uint32_t size, void *self);
    static void on_exception(uc_engine *uc, uint32_t exception, void *self);
    static bool on_invalid_access(uc_engine *uc, uc_mem_type type, uint64_t address, int size, int64_t value,
                                  void *self);
    static void on_instruction(uc_engine *uc, uint64_t address, uint32_t size, void *self);
    static void on_store(uc_engine *uc, uc_mem_type type, uint64_t address, int size, int64_t value, void *self);

    void drive_control_word(uint32_t block_address);
    void finish_block();
    void start_block(const sent_block &block);
    void raise_stop();
    void check_watchdog(uint32_t block_address);
    uint32_t exception_pc(uint32_t exception) const;
    [[noreturn]] void fault(const std::string &cause, uint32_t pc) const;

    uint32_t read_word(uint32_t address) const;
    void write_word(uint32_t address, uint32_t value);

    checked_image image_;
    uint32_t idle_address_;
    transfer_blocks &blocks_;
    block_queue &queue_;
    std::chrono::milliseconds answer_limit_;
    uc_engine *uc_ = nullptr;
    uint8_t *ram_ = nullptr;

    // The block whose buffer the image is working on, if any.
    bool in_flight_ = false;
    sent_block current_{};
    uint32_t ready_value_ = 0;
    bool stopping_ = false;

    // Translated blocks entered since the last look at the clock, and since when
    // the image has owed an answer (a finished buffer, or its idle loop).
    uint32_t ticks_ = 0;
    std::chrono::steady_clock::time_point owed_since_{};

    uint32_t block_start_ = zeph_map::load;
    uint32_t block_size_ = 0;
    exchange_counts counts_{};
};

} // namespace standin
