// Throughput of the row copies against memcpy for a long row (2000 bytes, the longest
// row biplex moves) and a strip row (48 bytes), with the host side 8-byte aligned and
// not. Each copy is called directly (a template argument), so that call overhead is
// what a module pays, not that of a pointer call.
#include "row_copy.h"
#include "shift_word.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <string>

namespace {

using copy_fn = void (*)(const uint8_t *, uint8_t *, int);

alignas(64) uint8_t host_row[4096 + 64];
alignas(64) uint8_t buffer_row[4096 + 64];

void memcpy_copy(const uint8_t *from, uint8_t *to, int count)
{
    std::memcpy(to, from, static_cast<size_t>(count));
}

// The strip placements move a fixed 48 columns; the count is only for the table.
void place_strip(const uint8_t *from, uint8_t *to, int)
{
    place_strip_row(from, to);
}

void take_strip(const uint8_t *from, uint8_t *to, int)
{
    take_strip_row(from, to);
}

enum class Direction { to_buffer, to_host };

template <copy_fn Copy, Direction direction>
void copy_row(benchmark::State &state, int host_offset)
{
    int count = static_cast<int>(state.range(0));
    // A strip row reads from 4 bytes before its column 0: keep that inside host_row.
    uint8_t *host = host_row + 8 + host_offset;
    for (int i = 0; i < count + 64; ++i)
        host_row[i] = static_cast<uint8_t>(i * 7);
    for (auto _ : state) {
        if constexpr (direction == Direction::to_buffer)
            Copy(host, buffer_row, count);
        else
            Copy(buffer_row, host, count);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * count);
}

template <copy_fn Copy, Direction direction>
void add(const char *name, int count, int host_offset)
{
    std::string full = std::string(direction == Direction::to_buffer ? "to_buffer/" : "to_host/") + name +
                       "/host+" + std::to_string(host_offset);
    benchmark::RegisterBenchmark(full.c_str(), copy_row<Copy, direction>, host_offset)->Arg(count);
}

void register_all()
{
    for (int offset : {0, 3}) {
        // Long rows: biplex's long-kernel path; copytozeph goes through its bounce
        // buffer in pieces when the row is misaligned.
        add<memcpy_copy, Direction::to_buffer>("memcpy", 2000, offset);
        add<hcopytozeph, Direction::to_buffer>("hcopytozeph", 2000, offset);
        add<copytozeph, Direction::to_buffer>("copytozeph", 2000, offset);
        add<memcpy_copy, Direction::to_host>("memcpy", 2000, offset);
        add<hcopyfromzeph, Direction::to_host>("hcopyfromzeph", 2000, offset);
        add<copyfromzeph, Direction::to_host>("copyfromzeph", 2000, offset);
        add<copyfromzeph_phased, Direction::to_host>("copyfromzeph_phased", 2000, offset);
        // Strip rows.
        add<memcpy_copy, Direction::to_buffer>("memcpy", 48, offset);
        add<copytozeph, Direction::to_buffer>("copytozeph", 48, offset);
        add<memcpy_copy, Direction::to_host>("memcpy", 48, offset);
        add<copyfromzeph, Direction::to_host>("copyfromzeph", 48, offset);
        add<copyfromzeph_phased, Direction::to_host>("copyfromzeph_phased", 48, offset);
    }
    // The full-strip placements only ever see rows at 0 or 4 mod 8.
    for (int offset : {0, 4}) {
        add<place_strip, Direction::to_buffer>("place_strip_row", 48, offset);
        add<take_strip, Direction::to_host>("take_strip_row", 48, offset);
    }
}

} // namespace

int main(int argc, char **argv)
{
    register_all();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
