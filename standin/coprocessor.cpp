#include "coprocessor.h"

#include "big_endian.h"
#include "block_state.h"
#include "fault.h"
#include "watchdog.h"

#include <chrono>
#include <cstdio>
#include <cstring>

namespace standin {

namespace {

constexpr uint32_t opcode_mask = 0xfc00003f;
constexpr uint32_t syscall_insn = 0x0000000c;
constexpr uint32_t break_insn = 0x0000000d;
constexpr uint32_t exception_syscall = 17;
constexpr uint32_t exception_break = 18;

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
    core->census_ = core->engine_->census();
    core->fiber_ = fiber::create(&coprocessor::emulate, core.get());
    if (!core->fiber_)
        return nullptr;
    return core;
}

coprocessor::~coprocessor()
{
    // No stop may reach the engine once it is back in the pool.
    if (uc_)
        watchdog::instance().disarm(uc_);
    engine::release(std::move(engine_));
}

void coprocessor::run_until_waiting()
{
    engine_time_.start();
    fiber_->resume();
    engine_time_.stop();
}

void coprocessor::emulate(void *self)
{
    // Nothing here stops the engine but reaching the idle loop: faults end the
    // process from the hooks. (After a fall-through into the idle loop the engine
    // reports the last block's start as PC, so the PC is not asked.)
    coprocessor &core = *static_cast<coprocessor *>(self);
    const uc_err err = uc_emu_start(core.uc_, zeph_map::load, core.idle_address_, 0, 0);
    watchdog::instance().disarm(core.uc_);
    if (core.overdue_.load())
        core.runaway();
    if (err != UC_ERR_OK)
        core.fault(uc_strerror(err), core.running_block());
    if (!core.stopping_)
        core.fault(core.in_flight_ ? "left for its idle loop with a buffer unfinished"
                                   : "left for its idle loop before the stop bit",
                   core.idle_address_);
}

void coprocessor::write_word(uint32_t address, uint32_t value)
{
    big_endian::store32(ram_ + address, value);
}

// Called by block_entered for every case but a buffer in flight still unfinished.
void coprocessor::drive_control_word(uint32_t block_address)
{
    if (in_flight_) {
        const uint32_t control = read_word(zeph_map::control);
        if (control != 0) {
            char cause[64];
            std::snprintf(cause, sizeof cause, "wrote 0x%x to the control word", control);
            fault(cause, block_address);
        }
        finish_block();
    }
    if (stopping_)
        return;
    // With no buffer ready the host has the thread until it sends a block or
    // asks to stop; blocks sent before the stop are all worked through first.
    sent_block next;
    while (!queue_.take_next(next)) {
        if (queue_.stop_requested()) {
            raise_stop();
            return;
        }
        fiber_->suspend();
    }
    start_block(next);
}

void coprocessor::start_block(const sent_block &block)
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
    owe_answer();
}

void coprocessor::finish_block()
{
    std::memcpy(blocks_.buffer(current_.index), ram_ + zeph_map::buffer[current_.index], QUON_BUFFER_BYTES);
    in_flight_ = false;
    watchdog::instance().disarm(uc_);
    // Publishes the results: the host reads the buffer once it sees the tag.
    quon::store_state(blocks_.block(current_.index), current_.tag);
}

void coprocessor::raise_stop()
{
    write_word(zeph_map::control, control_bits::stop);
    stopping_ = true;
    owe_answer();
}

void coprocessor::owe_answer()
{
    watchdog::instance().arm(uc_, watchdog::clock::now() + answer_limit_, &overdue_);
}

// The watchdog stopped the engine between two translated blocks, so the PC is the
// next block's start: where the image was running.
void coprocessor::runaway() const
{
    uint32_t pc = block_start_;
    uc_reg_read(uc_, UC_MIPS_REG_PC, &pc);
    // The image wrote 0 and then waited in a block the engine had learnt as hot:
    // the stand-in's miss, not a runaway.
    if (in_flight_ && read_word(zeph_map::control) == 0)
        fault("finished a buffer, then waited in a block run without the hook", pc);
    const long long ms = answer_limit_.count();
    const std::string limit = ms % 1000 == 0 ? std::to_string(ms / 1000) + " s" : std::to_string(ms) + " ms";
    fault(stopping_ ? "runaway: the stop bit was not answered within " + limit
                    : "runaway: a ready buffer was not finished within " + limit,
          pc);
}

void coprocessor::exception_raised(uint32_t exception)
{
    fault(exception_cause(exception), exception_pc(exception));
}

// The engine does not tell where an exception was raised; it happened in the
// translated block entered last. For a break or syscall the instruction itself is
// found there; otherwise the block's start is the best address known.
uint32_t coprocessor::exception_pc(uint32_t exception) const
{
    uint32_t wanted = 0;
    if (exception == exception_break)
        wanted = break_insn;
    else if (exception == exception_syscall)
        wanted = syscall_insn;
    if (wanted == 0 || !engine_->watches_every_block())
        return running_block();
    for (uint32_t pc = block_start_; pc + 4 <= block_start_ + block_size_ && pc + 4 <= zeph_map::ram_bytes; pc += 4)
        if ((read_word(pc) & opcode_mask) == wanted)
            return pc;
    return block_start_;
}

// A block without the hook leaves block_start_ at the last hooked one; the engine's
// own PC is then the better answer.
uint32_t coprocessor::running_block() const
{
    if (engine_->watches_every_block())
        return block_start_;
    uint32_t pc = block_start_;
    uc_reg_read(uc_, UC_MIPS_REG_PC, &pc);
    return pc;
}

void coprocessor::invalid_access(uc_mem_type type, uint64_t address)
{
    const char *what = type == UC_MEM_WRITE_UNMAPPED   ? "write to unmapped address"
                       : type == UC_MEM_FETCH_UNMAPPED ? "jump to unmapped address"
                       : type == UC_MEM_READ_UNMAPPED  ? "read from unmapped address"
                                                       : "access denied at address";
    char cause[80];
    std::snprintf(cause, sizeof cause, "%s 0x%llx", what, static_cast<unsigned long long>(address));
    fault(cause, running_block());
}

void coprocessor::fault(const std::string &cause, uint32_t pc) const
{
    image_fault(image_.name, cause, pc);
}

} // namespace standin
