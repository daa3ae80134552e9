#include "engine_probe.h"

#include "big_endian.h"
#include "engine.h"

#include <dlfcn.h>
#include <sys/mman.h>
#include <time.h>

#include <algorithm>
#include <cstdio>

namespace standin {

namespace {

// The probe's loop: `iterations` rounds of eight word accesses (all stores or all
// loads) to the data page, then the idle branch.
constexpr uint32_t iterations = 4096;
constexpr uint32_t accesses = 8 * iterations;
constexpr uint32_t code_words = 15;
constexpr uint32_t end_address = zeph_map::load + 4 * 13;

constexpr uint32_t ori_t1_data = 0x34095000;         // ori  $t1, $zero, 0x5000
constexpr uint32_t ori_t2_iterations = 0x340a0000;   // ori  $t2, $zero, iterations
constexpr uint32_t sw_zero_t1 = 0xad200000;          // sw   $zero, off($t1)
constexpr uint32_t lw_t0_t1 = 0x8d280000;            // lw   $t0, off($t1)
constexpr uint32_t addiu_t2_minus1 = 0x254affff;     // addiu $t2, $t2, -1
constexpr uint32_t bne_t2_back_to_loop = 0x1540fff6; // bne  $t2, $zero, loop (10 words back)
constexpr uint32_t branch_self = 0x1000ffff;         // b    .

void write_loop(uint8_t *ram, uint32_t access)
{
    uint32_t code[code_words] = {ori_t1_data, ori_t2_iterations | iterations};
    for (uint32_t i = 0; i < 8; ++i)
        code[2 + i] = access | (4 * i);
    code[10] = addiu_t2_minus1;
    code[11] = bne_t2_back_to_loop;
    code[12] = 0;
    code[13] = branch_self;
    code[14] = 0;
    for (uint32_t i = 0; i < code_words; ++i)
        big_endian::store32(ram + zeph_map::load + 4 * i, static_cast<int32_t>(code[i]));
}

std::string engine_library()
{
    Dl_info info{};
    if (dladdr(reinterpret_cast<void *>(&uc_version), &info) == 0 || !info.dli_fname)
        return {};
    return info.dli_fname;
}

double thread_seconds()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) + 1e-9 * double(t.tv_nsec);
}

// Nanoseconds per access: the fastest of a few runs, after one that translates.
double time_loop(uc_engine *uc, uint8_t *ram, uint32_t access)
{
    write_loop(ram, access);
    uc_ctl_remove_cache(uc, zeph_map::load, zeph_map::load + 4 * code_words);
    double best = 1e9;
    for (int run = 0; run < 4; ++run) {
        const double start = thread_seconds();
        if (uc_emu_start(uc, zeph_map::load, end_address, 0, 0) != UC_ERR_OK)
            return 0;
        if (run > 0)
            best = std::min(best, thread_seconds() - start);
    }
    return best * 1e9 / accesses;
}

} // namespace

engine_report probe_engine()
{
    engine_report report;
    uc_version(&report.major, &report.minor);
    report.patch = (uc_version(nullptr, nullptr) >> 8) & 0xff;
    report.library = engine_library();
    void *ram = mmap(nullptr, zeph_map::ram_bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (ram == MAP_FAILED)
        return report;
    uc_engine *uc = nullptr;
    if (uc_open(engine_arch, engine_mode, &uc) == UC_ERR_OK) {
        if (uc_mem_map_ptr(uc, 0, zeph_map::ram_bytes, UC_PROT_ALL, ram) == UC_ERR_OK) {
            report.store_ns = time_loop(uc, static_cast<uint8_t *>(ram), sw_zero_t1);
            report.load_ns = time_loop(uc, static_cast<uint8_t *>(ram), lw_t0_t1);
            report.opened = report.store_ns > 0 && report.load_ns > 0;
            // Inline stores cost a few times a load at most; the slow path costs
            // tens to hundreds of times one.
            report.stores_inline = report.opened && report.store_ns < 8 * report.load_ns;
        }
        uc_close(uc);
    }
    munmap(ram, zeph_map::ram_bytes);
    return report;
}

std::string describe(const engine_report &report)
{
    char text[160];
    std::snprintf(text, sizeof text, "unicorn %u.%u.%u", report.major, report.minor, report.patch);
    std::string line = text;
    if (!report.library.empty())
        line += " (" + report.library + ")";
    if (!report.opened)
        return line + ", no engine could be opened";
    std::snprintf(text, sizeof text, ", store path %s (store %.1f ns, load %.1f ns)",
                  report.stores_inline ? "inline" : "slow: every store leaves the TLB fast path", report.store_ns,
                  report.load_ns);
    return line + text;
}

} // namespace standin
