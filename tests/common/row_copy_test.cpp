// The row copies move exactly the stated bytes: every host-side residue mod 8 against
// every short count and the long counts each routine meets, with the host side placed
// against a guard page at either end, the read side read-only, and the written side
// filled twice (0x00, 0xff) so that every stored byte shows up in one of the runs.
#include "row_copy.h"

#include "guarded_area.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <vector>

namespace {

using copy_fn = void (*)(const uint8_t *, uint8_t *, int);

int round8(int count)
{
    return (count + 7) / 8 * 8;
}

// Where the host-side bytes go: as close to the end of their area as the residue
// allows (a read or write past the last byte faults, or at most 7 bytes later), or
// starting `residue` bytes after its beginning.
enum class Against { end, begin };

uint8_t *place(const GuardedArea &area, int residue, int count, Against side)
{
    if (side == Against::begin)
        return area.begin() + residue;
    uint8_t *p = area.end() - count;
    return p - ((reinterpret_cast<uintptr_t>(p) - static_cast<uintptr_t>(residue)) & 7);
}

const char *name_of(Against side)
{
    return side == Against::end ? "against the end" : "against the beginning";
}

// Runs `copy` once per fill value over the written area. Every byte must hold either
// the expected value (for k < count, k counted from `first`), its fill value, or, for
// offsets listed as loose, anything. Returns in `stored` how many bytes were written
// in at least one run.
template <typename Run, typename Expected>
::testing::AssertionResult check_writes(GuardedArea &written, uint8_t *first, int count, int loose_end, Run run,
                                        Expected expected, int *stored)
{
    std::vector<bool> changed(written.size());
    for (uint8_t fill : {uint8_t{0x00}, uint8_t{0xff}}) {
        written.fill(fill);
        run();
        for (size_t i = 0; i < written.size(); ++i) {
            uint8_t byte = written.begin()[i];
            ptrdiff_t k = written.begin() + i - first;
            if (k >= 0 && k < count) {
                if (byte != expected(k))
                    return ::testing::AssertionFailure() << "byte " << k << " is " << int(byte) << ", expected "
                                                         << int(expected(k));
                changed[i] = true;
            } else if (byte != fill) {
                if (k < count || k >= loose_end)
                    return ::testing::AssertionFailure() << "byte at offset " << k << " was written";
                changed[i] = true;
            }
        }
    }
    *stored = 0;
    for (bool c : changed)
        *stored += c ? 1 : 0;
    return ::testing::AssertionSuccess();
}

// Host row at `residue` mod 8 into an 8-byte aligned buffer row.
::testing::AssertionResult check_to_buffer(copy_fn copy, int residue, int count, Against side, int *stored)
{
    GuardedArea host(count + 8), buffer(count + 8);
    host.fill_pattern(static_cast<unsigned>(count));
    const uint8_t *from = place(host, residue, count, side);
    uint8_t *to = buffer.end() - round8(count);
    auto run = [&] {
        host.set_read_only(true);
        host.expose_only(from, static_cast<size_t>(count));
        copy(from, to, count);
        host.expose_all();
        host.set_read_only(false);
    };
    auto result = check_writes(buffer, to, count, round8(count), run, [&](ptrdiff_t k) { return from[k]; }, stored);
    // The tail word is stored whole: its bytes past count reach the buffer too.
    if (result && *stored != round8(count))
        return ::testing::AssertionFailure() << *stored << " bytes stored, expected " << round8(count);
    return result;
}

// 8-byte aligned buffer row to a host row at `residue` mod 8.
::testing::AssertionResult check_to_host(copy_fn copy, int residue, int count, Against side, int *stored)
{
    GuardedArea host(count + 8), buffer(count + 8);
    buffer.fill_pattern(static_cast<unsigned>(count));
    const uint8_t *from = buffer.end() - round8(count);
    uint8_t *to = place(host, residue, count, side);
    auto run = [&] {
        buffer.set_read_only(true);
        buffer.expose_only(from, static_cast<size_t>(round8(count)));
        copy(from, to, count);
        buffer.expose_all();
        buffer.set_read_only(false);
    };
    return check_writes(host, to, count, count, run, [&](ptrdiff_t k) { return from[k]; }, stored);
}

// Buffer row whose byte for host address `to` lies at offset to % 8.
::testing::AssertionResult check_phased(int residue, int count, Against side, int *stored)
{
    GuardedArea host(count + 8), buffer(count + 16);
    buffer.fill_pattern(static_cast<unsigned>(count));
    const uint8_t *from = buffer.end() - round8(count == 0 ? 0 : residue + count);
    uint8_t *to = place(host, residue, count, side);
    auto run = [&] {
        buffer.set_read_only(true);
        buffer.expose_only(from, static_cast<size_t>(buffer.end() - from));
        copyfromzeph_phased(from, to, count);
        buffer.expose_all();
        buffer.set_read_only(false);
    };
    return check_writes(host, to, count, count, run, [&](ptrdiff_t k) { return from[residue + k]; }, stored);
}

std::vector<int> counts_with(std::initializer_list<int> long_counts)
{
    std::vector<int> counts;
    for (int count = 0; count <= 70; ++count)
        counts.push_back(count);
    counts.insert(counts.end(), long_counts);
    return counts;
}

struct Member {
    const char *name;
    copy_fn copy;
    std::vector<int> counts;
};

// Each routine as the modules build it. The long counts reach each bounce size and go
// past it, which the routines take in pieces instead of overrunning the stack.
const std::vector<Member> &to_buffer_members()
{
    static const std::vector<Member> members = {
        {"copytozeph (bounce 264)", row_copy::to_zeph<264, 32>, counts_with({263, 264, 265, 600})},
        {"copytozeph (bounce 520)", copytozeph, counts_with({255, 256, 257, 288, 519, 520, 521, 1100})},
        {"hcopytozeph (bounce 2056)", hcopytozeph, counts_with({127, 128, 129, 1999, 2000, 2055, 2056, 2057, 4113})},
    };
    return members;
}

const std::vector<Member> &to_host_members()
{
    static const std::vector<Member> members = {
        {"copyfromzeph (bounce 264)", row_copy::from_zeph<264, 32>, counts_with({263, 264, 265, 600})},
        {"copyfromzeph (bounce 520)", copyfromzeph, counts_with({255, 256, 257, 519, 520, 521, 1100})},
        {"hcopyfromzeph (bounce 2056)", hcopyfromzeph, counts_with({127, 128, 129, 1999, 2000, 2055, 2056, 2057, 4113})},
    };
    return members;
}

template <typename Check>
void sweep(const char *name, const std::vector<int> &counts, Check check)
{
    for (Against side : {Against::end, Against::begin})
        for (int residue = 0; residue < 8; ++residue)
            for (int count : counts) {
                int stored = 0;
                auto result = check(residue, count, side, &stored);
                if (!result) {
                    ADD_FAILURE() << name << ", host side at " << residue << " mod 8 " << name_of(side)
                                  << ", count " << count << ": " << result.message();
                    return; // one report per routine is enough to locate the fault
                }
            }
}

TEST(RowCopy, HostToBufferReadsCountBytesAndStoresWholeWords)
{
    for (const Member &m : to_buffer_members())
        sweep(m.name, m.counts, [&](int residue, int count, Against side, int *stored) {
            return check_to_buffer(m.copy, residue, count, side, stored);
        });
}

TEST(RowCopy, BufferToHostWritesExactlyCountBytes)
{
    for (const Member &m : to_host_members())
        sweep(m.name, m.counts, [&](int residue, int count, Against side, int *stored) {
            return check_to_host(m.copy, residue, count, side, stored);
        });
}

TEST(RowCopy, PhasedReadBackTakesEachByteAtItsHostPhase)
{
    sweep("copyfromzeph_phased", counts_with({255, 256, 257, 1000, 2040}),
          [](int residue, int count, Against side, int *stored) { return check_phased(residue, count, side, stored); });
}

// The named cases, with the number of bytes each must store on its written side.
TEST(RowCopy, NamedCasesStoreTheStatedNumberOfBytes)
{
    enum Kind { to_buffer, to_host, phased };
    struct Case {
        const char *what;
        Kind kind;
        copy_fn copy;
        int residue;
        int count;
        int stored;
    };
    const Case cases[] = {
        {"count 13 from 3 mod 8 goes through the bounce buffer, 16 bytes stored", to_buffer, copytozeph, 3, 13, 16},
        {"count 5 to 1 mod 8 changes exactly 5 bytes", to_host, copyfromzeph, 1, 5, 5},
        {"read-back to 6 mod 8 with count 1 writes one byte", phased, nullptr, 6, 1, 1},
        {"read-back to 6 mod 8 with count 3 reaches the next word", phased, nullptr, 6, 3, 3},
        {"count 0 into the buffer stores nothing", to_buffer, copytozeph, 5, 0, 0},
        {"count 0 to the host writes nothing", to_host, hcopyfromzeph, 5, 0, 0},
        {"phased count 0 writes nothing", phased, nullptr, 3, 0, 0},
        {"aligned 2000-byte long row", to_buffer, hcopytozeph, 0, 2000, 2000},
        {"misaligned 2000-byte long row back", to_host, hcopyfromzeph, 7, 2000, 2000},
        {"288-byte batch record from 4 mod 8", to_buffer, copytozeph, 4, 288, 288},
    };
    for (const Case &c : cases)
        for (Against side : {Against::end, Against::begin}) {
            int stored = -1;
            auto result = c.kind == to_buffer ? check_to_buffer(c.copy, c.residue, c.count, side, &stored)
                          : c.kind == to_host ? check_to_host(c.copy, c.residue, c.count, side, &stored)
                                              : check_phased(c.residue, c.count, side, &stored);
            EXPECT_TRUE(result) << c.what << ", " << name_of(side);
            EXPECT_EQ(stored, c.stored) << c.what << ", " << name_of(side);
        }
}

} // namespace
