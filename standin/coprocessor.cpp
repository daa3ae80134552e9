#include "coprocessor.h"

#include "big_endian.h"
#include "block_state.h"
#include "fault.h"

#include <sys/mman.h>

#include <cstdio>
#include <cstring>

namespace standin {

namespace {

// CP0 Status bits set at reset, so that images may use the DSP extension and the
// 64-bit FPU: DSP enable (24), FR (26), CU1 (29).
constexpr uint32_t status_dsp = 1u << 24;
constexpr uint32_t status_fr = 1u << 26;
constexpr uint32_t status_cu1 = 1u << 29;

// The clock is read once per this many translated blocks.
constexpr uint32_t ticks_per_clock_read = 1u << 16;

constexpr uint32_t opcode_mask = 0xfc00003f;
constexpr uint32_t syscall_insn = 0x0000000c;
constexpr uint32_t break_insn = 0x0000000d;
constexpr uint32_t exception_syscall = 17;
constexpr uint32_t exception_break = 18;

// One engine call of the set-up: true when it succeeded, else a line on standard
// error naming the call and the engine's own reason, so a failed quon_start says why.
bool engine_ok(uc_err err, const char *call)
{
    if (err == UC_ERR_OK)
        return true;
    std::fprintf(stderr, "quon: engine set-up: %s failed: %s\n", call, uc_strerror(err));
    return false;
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
    if (!core->open(args, args_len, counting))
        return nullptr;
    return core;
}

bool coprocessor::open(const void *args, int args_len, bool counting)
{
    // The engine works directly on memory of ours, so the control word and the
    // buffers are plain loads and stores for the hook.
    void *ram = mmap(nullptr, zeph_map::ram_bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (ram == MAP_FAILED)
        return false;
    ram_ = static_cast<uint8_t *>(ram);
    if (args_len > 0)
        std::memcpy(ram_ + zeph_map::args, args, static_cast<size_t>(args_len));
    std::memcpy(ram_ + zeph_map::load, image_.code, 4 * size_t(image_.words));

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
    uint32_t a0 = zeph_map::args;
    uint32_t a1 = static_cast<uint32_t>(args_len);
    uint32_t sp = zeph_map::stack_top;
    uint32_t ra = idle_address_; // an entry that returns lands in the idle loop
    if (!engine_ok(uc_reg_write(uc_, UC_MIPS_REG_CP0_STATUS, &status), "uc_reg_write(CP0 Status)") ||
        !engine_ok(uc_reg_write(uc_, UC_MIPS_REG_A0, &a0), "uc_reg_write(a0)") ||
        !engine_ok(uc_reg_write(uc_, UC_MIPS_REG_A1, &a1), "uc_reg_write(a1)") ||
        !engine_ok(uc_reg_write(uc_, UC_MIPS_REG_SP, &sp), "uc_reg_write(sp)") ||
        !engine_ok(uc_reg_write(uc_, UC_MIPS_REG_RA, &ra), "uc_reg_write(ra)"))
        return false;

    uc_hook hook;
    if (!engine_ok(uc_hook_add(uc_, &hook, UC_HOOK_BLOCK, reinterpret_cast<void *>(&on_block), this, 1, 0),
                   "uc_hook_add(block)") ||
        !engine_ok(uc_hook_add(uc_, &hook, UC_HOOK_INTR, reinterpret_cast<void *>(&on_exception), this, 1, 0),
                   "uc_hook_add(interrupt)") ||
        !engine_ok(uc_hook_add(uc_, &hook, UC_HOOK_MEM_INVALID, reinterpret_cast<void *>(&on_invalid_access), this,
                               1, 0),
                   "uc_hook_add(invalid memory)"))
        return false;
    // Counting costs a call per instruction and makes every load and store take
    // the slow path, so it is only there when asked for.
    if (counting &&
        (!engine_ok(uc_hook_add(uc_, &hook, UC_HOOK_CODE, reinterpret_cast<void *>(&on_instruction), this, 1, 0),
                    "uc_hook_add(code)") ||
         !engine_ok(uc_hook_add(uc_, &hook, UC_HOOK_MEM_WRITE, reinterpret_cast<void *>(&on_store), this, 1, 0),
                    "uc_hook_add(memory write)")))
        return false;
    return true;
}

coprocessor::~coprocessor()
{
    if (uc_)
        uc_close(uc_);
    if (ram_)
        munmap(ram_, zeph_map::ram_bytes);
}

void coprocessor::run()
{
    // Nothing here stops the engine but reaching the idle loop: faults end the
    // process from the hooks. (After a fall-through into the idle loop the engine
    // reports the last block's start as PC, so the PC is not asked.)
    const uc_err err = uc_emu_start(uc_, zeph_map::load, idle_address_, 0, 0);
    if (err != UC_ERR_OK)
        fault(uc_strerror(err), block_start_);
    if (!stopping_)
        fault(in_flight_ ? "left for its idle loop with a buffer unfinished"
                         : "left for its idle loop before the stop bit",
              idle_address_);
}

uint32_t coprocessor::read_word(uint32_t address) const
{
    return static_cast<uint32_t>(big_endian::load32(ram_ + address));
}

void coprocessor::write_word(uint32_t address, uint32_t value)
{
    big_endian::store32(ram_ + address, value);
}

void coprocessor::on_block(uc_engine *, uint64_t address, uint32_t size, void *self)
{
    auto *core = static_cast<coprocessor *>(self);
    core->block_start_ = static_cast<uint32_t>(address);
    core->block_size_ = size;
    core->drive_control_word(static_cast<uint32_t>(address));
}

void coprocessor::drive_control_word(uint32_t block_address)
{
    if (in_flight_) {
        const uint32_t control = read_word(zeph_map::control);
        if (control == ready_value_) {
            check_watchdog(block_address);
            return;
        }
        if (control != 0) {
            char cause[64];
            std::snprintf(cause, sizeof cause, "wrote 0x%x to the control word", control);
            fault(cause, block_address);
        }
        finish_block();
    }
    if (stopping_) {
        check_watchdog(block_address);
        return;
    }
    sent_block next;
    if (queue_.wait_next(next))
        start_block(next);
    else
        raise_stop();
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

void coprocessor::check_watchdog(uint32_t block_address)
{
    if (++ticks_ % ticks_per_clock_read != 0)
        return;
    if (std::chrono::steady_clock::now() - owed_since_ <= answer_limit_)
        return;
    const long long ms = answer_limit_.count();
    const std::string limit = ms % 1000 == 0 ? std::to_string(ms / 1000) + " s" : std::to_string(ms) + " ms";
    fault(stopping_ ? "runaway: the stop bit was not answered within " + limit
                    : "runaway: a ready buffer was not finished within " + limit,
          block_address);
}

void coprocessor::on_exception(uc_engine *, uint32_t exception, void *self)
{
    auto *core = static_cast<coprocessor *>(self);
    core->fault(exception_cause(exception), core->exception_pc(exception));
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
    else
        return block_start_;
    for (uint32_t pc = block_start_; pc + 4 <= block_start_ + block_size_ && pc + 4 <= zeph_map::ram_bytes; pc += 4)
        if ((read_word(pc) & opcode_mask) == wanted)
            return pc;
    return block_start_;
}

bool coprocessor::on_invalid_access(uc_engine *, uc_mem_type type, uint64_t address, int, int64_t, void *self)
{
    auto *core = static_cast<coprocessor *>(self);
    const char *what = type == UC_MEM_WRITE_UNMAPPED   ? "write to unmapped address"
                       : type == UC_MEM_FETCH_UNMAPPED ? "jump to unmapped address"
                       : type == UC_MEM_READ_UNMAPPED  ? "read from unmapped address"
                                                       : "access denied at address";
    char cause[80];
    std::snprintf(cause, sizeof cause, "%s 0x%llx", what, static_cast<unsigned long long>(address));
    core->fault(cause, core->block_start_);
}

void coprocessor::on_instruction(uc_engine *, uint64_t, uint32_t, void *self)
{
    ++static_cast<coprocessor *>(self)->counts_.instructions;
}

void coprocessor::on_store(uc_engine *, uc_mem_type, uint64_t, int, int64_t, void *self)
{
    ++static_cast<coprocessor *>(self)->counts_.stores;
}

void coprocessor::fault(const std::string &cause, uint32_t pc) const
{
    image_fault(image_.name, cause, pc);
}

} // namespace standin
