// apply and simple_apply against the recording double: batches and strips, the shift
// word and the fast placements for every phase of the addresses and strides, source
// margins that end exactly against guard pages, destinations written exactly over the
// area.
#include "biplex_double.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <utility>

namespace biplex_test {
namespace {

using test_support::Exact;
using test_support::Margins;

struct Area {
    int width, height;
    int src_stride, dst_stride;
    int src_residue = -1, dst_residue = -1; // -1: the plane's exact end decides
    Exact exact = Exact::end;
};

std::string describe(int taps, const Area &a)
{
    return std::to_string(taps) + " taps, " + std::to_string(a.width) + "x" + std::to_string(a.height) +
           ", src " + std::to_string(a.src_residue) + "/" + std::to_string(a.src_stride) + ", dst " +
           std::to_string(a.dst_residue) + "/" + std::to_string(a.dst_stride) +
           (a.exact == Exact::start ? ", exact start" : ", exact end");
}

class BiplexStrips : public BiplexDouble {
protected:
    // Readable source margins, exactly as the strip drivers may read them.
    static Margins source_margins(int taps)
    {
        const int half = (taps - 1) / 2;
        return Margins{half, half, 8, taps <= 9 ? 6 : 8};
    }

    // Runs the entry for taps over the area; checks the result, the destination and
    // that nothing outside the area was written. Returns the call's result.
    int run(int taps, const Area &a, uint32_t seed = 1)
    {
        SCOPED_TRACE(describe(taps, a));
        void *entry = init_short((taps - 1) / 2);
        EXPECT_NE(entry, nullptr);
        const int rows = a.height > 0 ? a.height : 0;
        GuardedPlane src(a.width, rows, a.src_stride, source_margins(taps), a.src_residue, a.exact);
        src.fill_random(seed);
        GuardedPlane dst(a.width, rows, a.dst_stride, {}, a.dst_residue, a.exact);
        dst.fill_random(seed + 99);
        const size_t first = quon.sent().size();
        const int rc = reinterpret_cast<biplex_entry_fn *>(entry)(src.origin(), dst.origin(), a.width, a.height,
                                                                  a.src_stride, a.dst_stride);
        EXPECT_EQ(rc, 1);
        if (a.height > 0) {
            EXPECT_EQ(dst.area(), short_expected(src, taps));
        }
        EXPECT_TRUE(dst.untouched_outside_area());
        EXPECT_TRUE(src.untouched());
        EXPECT_TRUE(quon.buffers_fenced());
        last_src = reinterpret_cast<uintptr_t>(src.origin());
        last_dst = reinterpret_cast<uintptr_t>(dst.origin());
        last_blocks.assign(quon.sent().begin() + static_cast<std::ptrdiff_t>(first), quon.sent().end());
        check_rows_placed(src, taps, a.width);
        return rc;
    }

    // Every input row of every block holds exactly the source bytes the placement
    // rules put there: a narrow strip columns -8 ... len + 5 from byte 0; a full strip
    // of apply columns -4 ... 51 from byte 4 or 8 (by the row's own address), of
    // simple_apply columns -8 ... 55 from byte 0. Bytes 0-3 of the first row hold the
    // shift word in apply.
    void check_rows_placed(const GuardedPlane &src, int taps, int width)
    {
        const int half = (taps - 1) / 2;
        const bool shifted = taps <= 9;
        int v = 0, w = 0;
        for (const SentBlock &b : last_blocks) {
            for (int i = 0; i < b.rows + taps - 1; ++i) {
                const int row = v - half + i;
                const uint8_t *p = src.at(row, w);
                int first_col = -8, last_col = b.width + 5, first_byte = 0;
                if (b.width == 48 && shifted) {
                    first_col = -4;
                    last_col = 51;
                    first_byte = reinterpret_cast<uintptr_t>(p) % 8 == 0 ? 4 : 8;
                } else if (b.width == 48) {
                    last_col = 55;
                }
                for (int c = first_col; c <= last_col; ++c) {
                    const int byte = 64 * i + first_byte + c - first_col;
                    if (shifted && byte < 4)
                        continue;
                    if (b.buffer[static_cast<size_t>(byte)] != src(row, w + c)) {
                        ADD_FAILURE() << "block at row " << v << ", column " << w << ": buffer row " << i
                                      << " byte " << byte - 64 * i << " is not source column " << c;
                        return;
                    }
                }
            }
            w += b.width;
            if (w == width) {
                w = 0;
                v += b.rows;
            }
        }
    }

    std::vector<std::pair<int, int>> rows_and_widths() const
    {
        std::vector<std::pair<int, int>> out;
        for (const SentBlock &b : last_blocks)
            out.emplace_back(b.rows, b.width);
        return out;
    }

    uintptr_t last_src = 0, last_dst = 0;
    std::vector<SentBlock> last_blocks;
};

// Expected (rows, width) of every block: batches times strips.
std::vector<std::pair<int, int>> grid(std::initializer_list<int> batches, std::initializer_list<int> strips)
{
    std::vector<std::pair<int, int>> out;
    for (int rows : batches)
        for (int width : strips)
            out.emplace_back(rows, width);
    return out;
}

TEST_F(BiplexStrips, BatchesAndStrips)
{
    struct Case {
        const char *what;
        int taps;
        Area area;
        std::vector<std::pair<int, int>> blocks;
    };
    const Case cases[] = {
        {"apply, src 1 mod 4, width 100", 3, {100, 70, 120, 112, 1, 0}, grid({30, 30, 10}, {3, 48, 48, 1})},
        {"apply, 5 taps", 5, {100, 70, 120, 104, 5, 5}, grid({28, 28, 14}, {3, 48, 48, 1})},
        {"apply, 9 taps, aligned", 9, {96, 50, 112, 96, 0, 4}, grid({24, 24, 2}, {48, 48})},
        {"simple_apply, src 3 mod 8, width 100", 13, {100, 70, 128, 104, 3, 3}, grid({20, 20, 20, 10}, {5, 48, 47})},
        {"simple_apply, 11 taps", 11, {100, 23, 128, 104, 0, 1}, grid({22, 1}, {48, 48, 4})},
        {"width below the lead", 7, {2, 30, 64, 64, 1, 1}, grid({26, 4}, {2})},
        {"width 0", 5, {0, 70, 64, 64, 3, 3}, grid({28, 28, 14}, {0})},
        {"simple_apply, width 0", 13, {0, 21, 64, 64, 3, 3}, grid({20, 1}, {0})},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        run(c.taps, c.area);
        EXPECT_EQ(rows_and_widths(), c.blocks);
        for (const SentBlock &b : last_blocks)
            EXPECT_EQ(b.tag, 1);
    }
}

TEST_F(BiplexStrips, NoRowsStartsAndStopsOnly)
{
    for (int height : {0, -3}) {
        for (int taps : {3, 13}) {
            const std::string before = quon.protocol();
            run(taps, {40, height, 64, 64, 1, 1});
            EXPECT_TRUE(last_blocks.empty());
            // init asks whether the coprocessor is usable; the entry only starts and stops.
            EXPECT_EQ(quon.protocol(), before + (before.empty() ? "" : " ") + "test start stop");
        }
    }
}

TEST_F(BiplexStrips, FailedStartReadsAndWritesNothing)
{
    for (int taps : {5, 11}) {
        void *entry = init_short((taps - 1) / 2);
        GuardedPlane src(60, 10, 80, source_margins(taps));
        GuardedPlane dst(60, 10, 80);
        src.fill_random(3);
        dst.fill_random(4);
        quon.fail_start(true);
        EXPECT_EQ(reinterpret_cast<biplex_entry_fn *>(entry)(src.origin(), dst.origin(), 60, 10, 80, 80), 0);
        quon.fail_start(false);
        EXPECT_TRUE(dst.untouched());
        EXPECT_EQ(quon.stop_count(), 0);
    }
    EXPECT_EQ(quon.protocol(), "test start test start");
}

// Every phase of src, dst and both strides: results land right, full strips carry
// the shift word of the table, narrower strips noshift, and full strips are placed
// by the fast copies (column 0 at byte 8 or 12 as the row's own address says).
TEST_F(BiplexStrips, ShiftWordForEveryPhase)
{
    for (int taps : {3, 5}) {
        const int half = (taps - 1) / 2;
        for (int src_residue = 0; src_residue < 8; ++src_residue)
            for (int src_stride : {132, 136})
                for (int dst_residue = 0; dst_residue < 8; ++dst_residue)
                    for (int dst_stride : {132, 136}) {
                        Area a{100, 4, src_stride, dst_stride, src_residue, dst_residue};
                        run(taps, a, static_cast<uint32_t>(src_residue * 8 + dst_residue));
                        SCOPED_TRACE(describe(taps, a));
                        const int lead = (4 - src_residue % 4) % 4;
                        const uintptr_t p = last_src - static_cast<uintptr_t>(half * src_stride) + static_cast<uintptr_t>(lead);
                        const uintptr_t d = last_dst + static_cast<uintptr_t>(lead);
                        const bool same = src_residue % 4 == dst_residue % 4;
                        const uint8_t full[4] = {
                            static_cast<uint8_t>(p % 8 == 4 ? 12 : 8),
                            static_cast<uint8_t>((p + static_cast<uintptr_t>(src_stride)) % 8 == 4 ? 12 : 8),
                            static_cast<uint8_t>(same && d % 8 == 4 ? 4 : 0),
                            static_cast<uint8_t>(same && (d + static_cast<uintptr_t>(dst_stride)) % 8 == 4 ? 4 : 0)};
                        const uint8_t noshift[4] = {8, 8, 0, 0};
                        for (const SentBlock &b : last_blocks) {
                            const uint8_t *want = b.width == 48 ? full : noshift;
                            EXPECT_EQ(std::vector<uint8_t>(b.buffer.begin(), b.buffer.begin() + 4),
                                      std::vector<uint8_t>(want, want + 4))
                                << "strip of width " << b.width;
                        }
                        if (::testing::Test::HasFailure())
                            return;
                    }
    }
}

TEST_F(BiplexStrips, SimpleApplyForEveryPhase)
{
    for (int taps : {11, 13})
        for (int src_residue = 0; src_residue < 8; ++src_residue)
            for (int dst_residue = 0; dst_residue < 8; ++dst_residue) {
                run(taps, {103, 3, 136, 128, src_residue, dst_residue}, static_cast<uint32_t>(src_residue + 17 * dst_residue));
                if (::testing::Test::HasFailure())
                    return;
            }
}

// Margins ending right against guard pages at both ends of the source run, for
// strips ending in every way: a narrow last strip reading up to column width + 5
// (+ 7), a full last strip, a lead strip only.
TEST_F(BiplexStrips, SourceReadExactlyWithinItsMargins)
{
    for (int taps : {3, 9, 11, 13})
        for (Exact exact : {Exact::start, Exact::end})
            for (int width : {100, 96, 48, 3, 1})
                for (int stride : {120, 124, 128}) {
                    if (taps > 9 && stride % 8 != 0)
                        continue;
                    run(taps, {width, 37, stride, stride, -1, -1, exact});
                }
}

TEST_F(BiplexStrips, BusyBlocksArePolledUntilTheyComeBack)
{
    quon.set_busy(std::chrono::microseconds(200));
    run(7, {100, 60, 120, 112, 1, 5});
    run(13, {100, 45, 120, 112, 3, 2});
    EXPECT_TRUE(quon.errors().empty());
}

} // namespace
} // namespace biplex_test
