// engine_cost_probe: what the emulator engine charges per guest instruction, by
// class, in this thread's processor time. Each class runs as a loop of eight copies
// of one instruction (and the loop's own two), against the same loop of eight nops;
// the difference over the instructions run is the class's cost.
//
//   engine_cost_probe [--iterations N]
#include "engine.h"

#include <sys/mman.h>
#include <time.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

using standin::zeph_map::load;

struct instruction_class {
    const char *name;
    uint32_t word; // big-endian MIPS32r2 (DSP rev 2) encoding; $t1 holds the data address
};

// Where an instruction reads its own result, each copy waits on the one before and
// the figure is the latency the host pays; an independent register instruction
// would be dropped by the engine's optimiser (only its last copy is live), and
// timed at nothing.
const instruction_class classes[] = {
    {"nop (the baseline)", 0x00000000},
    {"addu, chained", 0x010a4021},            // addu  $t0, $t0, $t2
    {"mul, chained", 0x710a4002},             // mul   $t0, $t0, $t2
    {"madd, chained through $ac1", 0x710a0800}, // madd  $ac1, $t0, $t2
    {"lw (load)", 0x8d280000},
    {"lwl (unaligned load)", 0x89280001},
    {"sw (store)", 0xad280000},
    {"sdc1 (64-bit store)", 0xf5220000},
    {"preceu.ph.qbla, chained", 0x7c084792},  // preceu.ph.qbla $t0, $t0
    {"addu.qb", 0x7d2a4010},
    {"dpa.w.ph", 0x7d2a0830},
    {"extr_r.w", 0x7ce80938},
    {"extr_s.h", 0x7de80bb8},
    {"precrqu_s.qb.ph", 0x7d2a43d1},
};

constexpr uint32_t ori_t1_data = 0x34095000;   // ori   $t1, $zero, 0x5000
constexpr uint32_t ori_t2 = 0x340a0000;        // ori   $t2, $zero, iterations
constexpr uint32_t addiu_t2_minus1 = 0x254affff; // addiu $t2, $t2, -1
constexpr uint32_t bne_t2_loop = 0x1540fff6;   // bne   $t2, $zero, loop (10 words back)
constexpr uint32_t branch_self = 0x1000ffff;   // b     .
constexpr uint32_t end_address = load + 4 * 13;

void store_be(uint8_t *p, uint32_t v)
{
    p[0] = uint8_t(v >> 24);
    p[1] = uint8_t(v >> 16);
    p[2] = uint8_t(v >> 8);
    p[3] = uint8_t(v);
}

double thread_seconds()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) + 1e-9 * double(t.tv_nsec);
}

// Fastest of a few runs of the loop around `word`, in seconds.
double time_loop(uc_engine *uc, uint8_t *ram, uint32_t word, uint32_t iterations)
{
    const uint32_t code[15] = {ori_t1_data, ori_t2 | iterations, word, word, word, word, word, word, word, word,
                               addiu_t2_minus1, bne_t2_loop, 0, branch_self, 0};
    for (int i = 0; i < 15; ++i)
        store_be(ram + load + 4 * i, code[i]);
    uc_ctl_remove_cache(uc, load, load + sizeof code);
    double best = 1e9;
    for (int run = 0; run < 6; ++run) {
        const double start = thread_seconds();
        if (uc_emu_start(uc, load, end_address, 0, 0) != UC_ERR_OK) {
            std::fprintf(stderr, "engine_cost_probe: the engine failed on 0x%08x\n", word);
            std::exit(1);
        }
        if (run > 0) // the first run translates
            best = std::min(best, thread_seconds() - start);
    }
    return best;
}

} // namespace

int main(int argc, char **argv)
{
    uint32_t iterations = 50000;
    if (argc == 3 && std::strcmp(argv[1], "--iterations") == 0)
        iterations = static_cast<uint32_t>(std::clamp(std::atoi(argv[2]), 1, 65535));

    auto *ram = static_cast<uint8_t *>(
        mmap(nullptr, standin::zeph_map::ram_bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
    uc_engine *uc = nullptr;
    if (ram == MAP_FAILED || uc_open(standin::engine_arch, standin::engine_mode, &uc) != UC_ERR_OK ||
        uc_mem_map_ptr(uc, 0, standin::zeph_map::ram_bytes, UC_PROT_ALL, ram) != UC_ERR_OK) {
        std::fputs("engine_cost_probe: no engine\n", stderr);
        return 1;
    }
    // As the stand-in sets it: DSP, 64-bit FPU registers, coprocessor 1 usable.
    uint32_t status = 0;
    uc_reg_read(uc, UC_MIPS_REG_CP0_STATUS, &status);
    status |= (1u << 24) | (1u << 26) | (1u << 29);
    uc_reg_write(uc, UC_MIPS_REG_CP0_STATUS, &status);

    unsigned major = 0, minor = 0;
    uc_version(&major, &minor);
    std::printf("unicorn %u.%u, %u iterations of 8; processor time per instruction:\n\n", major, minor, iterations);
    std::printf("| instruction | ns |\n|---|---|\n");
    const double count = 8.0 * iterations;
    const double baseline = time_loop(uc, ram, classes[0].word, iterations);
    std::printf("| %s | %.2f |\n", classes[0].name, baseline * 1e9 / count);
    for (size_t i = 1; i < sizeof classes / sizeof classes[0]; ++i) {
        const double t = time_loop(uc, ram, classes[i].word, iterations);
        std::printf("| %s | %.2f |\n", classes[i].name, (t - baseline) * 1e9 / count);
    }
    uc_close(uc);
    munmap(ram, standin::zeph_map::ram_bytes);
    return 0;
}
