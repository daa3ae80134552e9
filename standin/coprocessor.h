// The emulated coprocessor running one program image for one exchange.
//
// The core runs in one emulation from the image's entry to its idle loop, on a
// fiber of its own (fiber.h) that the host's calls resume. A hook at the start of
// translated blocks (every block but the image's hottest, engine.h) drives the
// control word: when the image has written 0 over a ready buffer, the results go
// back to the host block; when no buffer is ready, the fiber hands the thread back
// to the host until it sends one (or asks to stop), so the image never spins on an
// idle control word.
#pragma once

#include "big_endian.h"
#include "block_queue.h"
#include "engine.h"
#include "engine_timer.h"
#include "fiber.h"
#include "image_check.h"
#include "transfer_blocks.h"

#include <unicorn/unicorn.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>

namespace standin {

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
    // Time the caller's thread spent inside the emulated core, counting or not (its
    // processor time, unless the machine took the thread off its core meanwhile).
    uint64_t engine_ns = 0;
};

class coprocessor {
public:
    // Takes an engine with zeroed memory, the image loaded at 0x2000 and the
    // arguments at 0x1000. Null when no engine can be had.
    static std::unique_ptr<coprocessor> create(const checked_image &image, const void *args, int args_len,
                                               bool counting, transfer_blocks &blocks, block_queue &queue,
                                               std::chrono::milliseconds answer_limit);
    ~coprocessor();
    coprocessor(const coprocessor &) = delete;
    coprocessor &operator=(const coprocessor &) = delete;

    // Runs the image on the calling thread until it waits for a block that has
    // not been sent or, after the stop bit, reaches its idle loop; aborts the
    // process with a message when the image faults.
    void run_until_waiting();
    // Whether the image has reached its idle loop after the stop bit.
    bool finished() const { return fiber_->finished(); }

    // Whether the block hook runs on every translated block (engine.h).
    bool hooks_every_block() const { return engine_->watches_every_block(); }

    // What the image executed, when counting was asked for.
    exchange_counts counts() const
    {
        exchange_counts counts = counts_;
        counts.engine_ns = engine_time_.elapsed_ns();
        return counts;
    }

    // What the engine's hooks report, on the coprocessor's fiber.
    void block_entered(uint32_t address, uint32_t size)
    {
        block_start_ = address;
        block_size_ = size;
        // Most blocks run while a buffer is in flight and unfinished: that costs a
        // load and a compare here (and a count while the engine learns the image).
        if (in_flight_ && read_word(zeph_map::control) == ready_value_) {
            if (census_)
                census_->entered_working(address);
            return;
        }
        if (census_)
            census_->entered_waiting(address);
        drive_control_word(address);
    }
    [[noreturn]] void exception_raised(uint32_t exception);
    [[noreturn]] void invalid_access(uc_mem_type type, uint64_t address);
    void count_instruction() { ++counts_.instructions; }
    void count_store() { ++counts_.stores; }

private:

    coprocessor(const checked_image &image, transfer_blocks &blocks, block_queue &queue,
                std::chrono::milliseconds answer_limit);

    static void emulate(void *self);
    void drive_control_word(uint32_t block_address);
    void finish_block();
    void start_block(const sent_block &block);
    void raise_stop();
    // While the image owes an answer (a finished buffer, or its idle loop), the
    // watchdog stops the engine once the answer limit has passed.
    void owe_answer();
    [[noreturn]] void runaway() const;
    uint32_t exception_pc(uint32_t exception) const;
    // The start of the block the image is running: the last the hook saw, or the
    // engine's PC where hot blocks run without the hook.
    uint32_t running_block() const;
    [[noreturn]] void fault(const std::string &cause, uint32_t pc) const;

    uint32_t read_word(uint32_t address) const { return static_cast<uint32_t>(big_endian::load32(ram_ + address)); }
    void write_word(uint32_t address, uint32_t value);

    checked_image image_;
    uint32_t idle_address_;
    transfer_blocks &blocks_;
    block_queue &queue_;
    std::chrono::milliseconds answer_limit_;
    std::unique_ptr<engine> engine_;
    std::unique_ptr<fiber> fiber_;
    uc_engine *uc_ = nullptr;
    uint8_t *ram_ = nullptr;

    // The block whose buffer the image is working on, if any.
    bool in_flight_ = false;
    sent_block current_{};
    uint32_t ready_value_ = 0;
    bool stopping_ = false;

    // Set by the watchdog before it stops the engine.
    std::atomic<bool> overdue_{false};

    uint32_t block_start_ = zeph_map::load;
    uint32_t block_size_ = 0;
    // The engine's count of the blocks entered, while it learns the image.
    block_census *census_ = nullptr;
    exchange_counts counts_{};
    engine_timer engine_time_;
};

} // namespace standin
