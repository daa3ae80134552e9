#include "coprocessor.h"

#include "big_endian.h"
#include "block_state.h"
#include "fault.h"
#include "tick_thread.h"

#include <time.h>

#include <atomic>
#include <cstdio>
#include <cstring>

namespace standin {

namespace {

// The clock is read once per this many translated blocks.
constexpr uint32_t ticks_per_clock_read = 1u << 16;

constexpr uint32_t opcode_mask = 0xfc00003f;
constexpr uint32_t syscall_insn = 0x0000000c;
constexpr uint32_t break_insn = 0x0000000d;
constexpr uint32_t exception_syscall = 17;
constexpr uint32_t exception_break = 18;

uint64_t thread_cpu_ns()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return uint64_t(now.tv_sec) * 1000000000u + uint64_t(now.tv_nsec);
}

} // namespace

coprocessor::coprocessor(const checked_image &image, transfer_blocks &blocks, block_queue &queue,
                         std::chrono::milliseconds answer_limit)
    : image_(image),
      idle_address_(zeph_map::load + 4 * (image.words - QUON_IMAGE_TRAILER_WORDS)),
      blocks_(blocks),
      queue_(queue),
      answer_limit_(answer_limit)
{
}

std::unique_ptr<coprocessor> coprocessor::create(const checked_image &image, const void *args, int args_len,
                                                 bool counting, transfer_blocks &blocks, block_queue &queue,
                                                 std::chrono::milliseconds answer_limit)
{
    std::unique_ptr<coprocessor> core(new coprocessor(image, blocks, queue, answer_limit));
    core->counting_ = counting;
    core->engine_ = engine::acquire(image, counting);
    if (!core->engine_)
        return nullptr;
    if (!core->engine_->load(image, args, args_len, core->idle_address_)) {
        core->engine_.reset(); // an engine that cannot be reset is not given back
        return nullptr;
    }
    core->engine_->attach(core.get());
    core->uc_ = core->engine_->uc();
    core->ram_ = core->engine_->ram();
    return core;
}

coprocessor::~coprocessor()
{
    engine::release(std::move(engine_));
}

void coprocessor::run()
{
    const uint64_t cpu_start = thread_cpu_ns();
    // Counted exchanges watch every block, so that no instruction is spent waiting
    // to be found; so does one without a tick thread, where nothing else would find
    // where the image waits.
    tick_thread ticks([this] { return look_at_engine(); });
    if ((counting_ || !ticks.start()) && !engine_->watch_every_block())
        fault("no way to watch the engine", zeph_map::load);

    // The image starts once the host has sent its first block (or asked to stop),
    // as it would have found it at its first look at the control word.
    uint32_t pc = zeph_map::load;
    drive_control_word(pc);
    for (;;) {
        set_running(true);
        const uc_err err = uc_emu_start(uc_, pc, idle_address_, 0, 0);
        const stop_reason reason = set_running(false);
        if (raised_ >= 0) {
            ticks.stop(); // nothing may stop the block's second run
            report_exception(static_cast<uint32_t>(raised_));
        }
        pc = current_pc();
        if (err != UC_ERR_OK)
            fault(uc_strerror(err), pc);
        if (reason == stop_reason::none || pc == idle_address_)
            break;
        if (reason == stop_reason::runaway)
            runaway(pc);
        // Stopped where the image waits for the control word, or has just written
        // it: watched from now on, and driven now. (A tick that came as a hook gave
        // the image its next buffer finds it working: nothing to learn there.)
        const bool waiting = !stopping_ && (!in_flight_ || read_word(zeph_map::control) != ready_value_);
        if (waiting) {
            engine_->watch(pc);
            drive_control_word(pc);
        }
    }
    ticks.stop();
    counts_.thread_cpu_ns = thread_cpu_ns() - cpu_start;
    if (!stopping_)
        fault(in_flight_ && read_word(zeph_map::control) != 0 ? "left for its idle loop with a buffer unfinished"
                                                               : "left for its idle loop before the stop bit",
              idle_address_);
}

coprocessor::stop_reason coprocessor::set_running(bool running)
{
    std::lock_guard lock(state_mutex_);
    running_ = running;
    const stop_reason reason = stop_reason_;
    stop_reason_ = stop_reason::none;
    return reason;
}

void coprocessor::set_in_hook(bool in_hook)
{
    std::lock_guard lock(state_mutex_);
    in_hook_ = in_hook;
}

bool coprocessor::look_at_engine()
{
    std::lock_guard lock(state_mutex_);
    if (!running_ || in_hook_)
        return false;
    // The engine writes the control word from its own thread.
    const uint32_t raw =
        std::atomic_ref<uint32_t>(*reinterpret_cast<uint32_t *>(ram_ + zeph_map::control)).load(std::memory_order_relaxed);
    uint8_t bytes[4];
    std::memcpy(bytes, &raw, sizeof bytes);
    const uint32_t control = static_cast<uint32_t>(big_endian::load32(bytes));
    if ((in_flight_ || stopping_) && std::chrono::steady_clock::now() - owed_since_ > answer_limit_)
        stop_reason_ = stop_reason::runaway;
    else if (!stopping_ && !(in_flight_ && control == ready_value_))
        stop_reason_ = stop_reason::waiting;
    else
        return false;
    uc_emu_stop(uc_);
    return true;
}

uint32_t coprocessor::read_word(uint32_t address) const
{
    return static_cast<uint32_t>(big_endian::load32(ram_ + address));
}

void coprocessor::write_word(uint32_t address, uint32_t value)
{
    big_endian::store32(ram_ + address, value);
}

uint32_t coprocessor::current_pc() const
{
    uint32_t pc = 0;
    uc_reg_read(uc_, UC_MIPS_REG_PC, &pc);
    return pc;
}

void coprocessor::block_entered(uint32_t address, uint32_t size)
{
    block_start_ = address;
    block_size_ = size;
    if (replaying_)
        return;
    set_in_hook(true);
    drive_control_word(address);
    set_in_hook(false);
}

// Runs while the tick thread keeps away: in a hook, or with the engine stopped.
void coprocessor::drive_control_word(uint32_t pc)
{
    if (in_flight_) {
        const uint32_t control = read_word(zeph_map::control);
        if (control == ready_value_) {
            check_watchdog(pc);
            return;
        }
        if (control != 0) {
            char cause[64];
            std::snprintf(cause, sizeof cause, "wrote 0x%x to the control word", control);
            fault(cause, pc);
        }
        finish_block();
    }
    if (stopping_) {
        check_watchdog(pc);
        return;
    }
    sent_block next;
    if (queue_.wait_next(next))
        start_block(next, pc);
    else
        raise_stop();
}

void coprocessor::start_block(const sent_block &block, uint32_t pc)
{
    // Block 0 goes through the buffer at 0x8800, block 1 through the one at 0x9000.
    const uint32_t buffer = zeph_map::buffer[block.index];
    std::memcpy(ram_ + buffer, blocks_.buffer(block.index), QUON_BUFFER_BYTES);
    write_word(zeph_map::descriptor, static_cast<uint32_t>(block.tag));
    for (int i = 0; i < 5; ++i)
        write_word(zeph_map::descriptor + 4 + 4 * uint32_t(i), static_cast<uint32_t>(block.words[i]));
    ready_value_ = control_bits::ready | (block.index ? control_bits::select_buffer1 : 0);
    write_word(zeph_map::control, ready_value_);
    current_ = block;
    in_flight_ = true;
    resume_pc_ = pc;
    // Kept to find an exception's place by running the block again.
    uc_context_save(uc_, engine_->block_state());
    owed_since_ = std::chrono::steady_clock::now();
    ticks_ = 0;
}

void coprocessor::finish_block()
{
    std::memcpy(blocks_.buffer(current_.index), ram_ + zeph_map::buffer[current_.index], QUON_BUFFER_BYTES);
    in_flight_ = false;
    // Publishes the results: the host reads the buffer once it sees the tag.
    quon::store_state(blocks_.block(current_.index), current_.tag);
}

void coprocessor::raise_stop()
{
    write_word(zeph_map::control, control_bits::stop);
    stopping_ = true;
    owed_since_ = std::chrono::steady_clock::now();
    ticks_ = 0;
}

// With every block watched there is no tick thread to notice a runaway; the hook
// looks at the clock now and then instead.
void coprocessor::check_watchdog(uint32_t pc)
{
    if (!engine_->watching_every_block() || ++ticks_ % ticks_per_clock_read != 0)
        return;
    if (std::chrono::steady_clock::now() - owed_since_ > answer_limit_)
        runaway(pc);
}

void coprocessor::runaway(uint32_t pc) const
{
    const long long ms = answer_limit_.count();
    const std::string limit = ms % 1000 == 0 ? std::to_string(ms / 1000) + " s" : std::to_string(ms) + " ms";
    fault(stopping_ ? "runaway: the stop bit was not answered within " + limit
                    : "runaway: a ready buffer was not finished within " + limit,
          pc);
}

void coprocessor::exception_raised(uint32_t exception)
{
    if (engine_->watching_every_block())
        fault(exception_cause(exception), exception_pc(exception));
    // The engine does not say where; run() finds out once the engine has stopped.
    raised_ = static_cast<int>(exception);
    uc_emu_stop(uc_);
}

// The exception was raised somewhere in the work on the buffer in flight: that
// work runs again from its start (the registers as they were, the buffer as the
// host sent it) with every block watched, and faults where the exception comes
// again. Should it not come again (the image's own memory has moved on since),
// the place the work began is the best address known.
void coprocessor::report_exception(uint32_t exception)
{
    // Long enough for any block's work; a second run that strays ends here.
    constexpr uint64_t second_run_limit_us = 2000000;
    if (in_flight_ && engine_->watch_every_block()) {
        replaying_ = true;
        raised_ = -1;
        uc_context_restore(uc_, engine_->block_state());
        std::memcpy(ram_ + zeph_map::buffer[current_.index], blocks_.buffer(current_.index), QUON_BUFFER_BYTES);
        write_word(zeph_map::control, ready_value_);
        uc_emu_start(uc_, resume_pc_, idle_address_, second_run_limit_us, 0);
    }
    fault(exception_cause(exception), resume_pc_);
}

// With every block watched, an exception happened in the translated block entered
// last. For a break or syscall the instruction itself is found there; otherwise the
// block's start is the best address known.
uint32_t coprocessor::exception_pc(uint32_t exception) const
{
    uint32_t wanted = 0;
    if (exception == exception_break)
        wanted = break_insn;
    else if (exception == exception_syscall)
        wanted = syscall_insn;
    else
        return block_start_;
    for (uint32_t pc = block_start_; pc + 4 <= block_start_ + block_size_ && pc + 4 <= zeph_map::ram_bytes; pc += 4)
        if ((read_word(pc) & opcode_mask) == wanted)
            return pc;
    return block_start_;
}

void coprocessor::invalid_access(uc_mem_type type, uint64_t address)
{
    if (replaying_) {
        // The block's second run strayed from the first: its exception is reported
        // where the work began.
        uc_emu_stop(uc_);
        return;
    }
    const char *what = type == UC_MEM_WRITE_UNMAPPED   ? "write to unmapped address"
                       : type == UC_MEM_FETCH_UNMAPPED ? "jump to unmapped address"
                       : type == UC_MEM_READ_UNMAPPED  ? "read from unmapped address"
                                                       : "access denied at address";
    char cause[80];
    std::snprintf(cause, sizeof cause, "%s 0x%llx", what, static_cast<unsigned long long>(address));
    // The engine's PC is the start of the translated block that made the access.
    fault(cause, engine_->watching_every_block() ? block_start_ : current_pc());
}

void coprocessor::fault(const std::string &cause, uint32_t pc) const
{
    image_fault(image_.name, cause, pc);
}

} // namespace standin
