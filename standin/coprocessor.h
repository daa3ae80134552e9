// The emulated coprocessor running one program image for one exchange.
//
// The core runs on the exchange's own thread from the image's entry to its idle
// loop. The control word is driven where the image waits for it: when the image has
// written 0 over a ready buffer, the results go back to the host block; when no
// buffer is ready, the thread sleeps on the block queue until the host sends one
// (or asks to stop) and only then lets the image run on, so the image never spins
// on an idle control word.
//
// Where an image waits is learnt, not known: a tick thread beside the engine stops
// it when it is found running with no ready buffer of its own (it waits, or has
// answered), the control word is driven there, and from then on a hook on that
// one translated block does it without stopping. The rest of the image runs with
// no hook at all. The same tick ends an image that owes an answer too long.
#pragma once

#include "block_queue.h"
#include "engine.h"
#include "image_check.h"
#include "transfer_blocks.h"

#include <unicorn/unicorn.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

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
    // Processor time of the coprocessor's thread, counting or not.
    uint64_t thread_cpu_ns = 0;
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

    // Runs the image until it reaches its idle loop after the stop bit; aborts the
    // process with a message when the image faults. Call once, on the exchange's
    // thread.
    void run();

    // What the image executed, when counting was asked for.
    exchange_counts counts() const { return counts_; }

    // What the engine's hooks report, on the exchange's thread.
    void block_entered(uint32_t address, uint32_t size);
    void exception_raised(uint32_t exception);
    void invalid_access(uc_mem_type type, uint64_t address);
    void count_instruction() { ++counts_.instructions; }
    void count_store() { ++counts_.stores; }

private:

    coprocessor(const checked_image &image, transfer_blocks &blocks, block_queue &queue,
                std::chrono::milliseconds answer_limit);

    // Why the tick thread stopped the engine.
    enum class stop_reason { none, waiting, runaway };

    // On the tick thread: stops the engine when the image waits unwatched or owes
    // an answer too long. True when it did.
    bool look_at_engine();
    // Marks the engine running (or not) for the tick thread; returns why the tick
    // thread stopped it, if it did.
    stop_reason set_running(bool running);
    void set_in_hook(bool in_hook);

    void drive_control_word(uint32_t pc);
    void finish_block();
    void start_block(const sent_block &block, uint32_t pc);
    void raise_stop();
    void check_watchdog(uint32_t pc);
    [[noreturn]] void runaway(uint32_t pc) const;
    [[noreturn]] void report_exception(uint32_t exception);
    uint32_t exception_pc(uint32_t exception) const;
    uint32_t current_pc() const;
    [[noreturn]] void fault(const std::string &cause, uint32_t pc) const;

    uint32_t read_word(uint32_t address) const;
    void write_word(uint32_t address, uint32_t value);

    checked_image image_;
    uint32_t idle_address_;
    transfer_blocks &blocks_;
    block_queue &queue_;
    std::chrono::milliseconds answer_limit_;
    std::unique_ptr<engine> engine_;
    uc_engine *uc_ = nullptr;
    uint8_t *ram_ = nullptr;
    bool counting_ = false;

    // The block whose buffer the image is working on, if any, and where the image
    // was when it was given it (its registers then are in the engine's block_state).
    bool in_flight_ = false;
    sent_block current_{};
    uint32_t ready_value_ = 0;
    uint32_t resume_pc_ = zeph_map::load;
    bool stopping_ = false;

    // Shared with the tick thread, under state_mutex_: whether the engine runs
    // outside a hook (only then may the tick thread look at the state above, and
    // stop it), and why it stopped it. Since when the image has owed an answer (a
    // finished buffer, or its idle loop).
    std::mutex state_mutex_;
    bool running_ = false;
    bool in_hook_ = false;
    stop_reason stop_reason_ = stop_reason::none;
    std::chrono::steady_clock::time_point owed_since_{};

    // An exception the engine raised, to be located by running the block again
    // with every translated block watched (the engine does not say where).
    int raised_ = -1;
    bool replaying_ = false;

    // With every block watched: the block entered last, and the blocks entered
    // since the last look at the clock.
    uint32_t block_start_ = zeph_map::load;
    uint32_t block_size_ = 0;
    uint32_t ticks_ = 0;
    exchange_counts counts_{};
};

} // namespace standin
