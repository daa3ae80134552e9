// fullkern's apply against the recording double: batches and strips, the copy modes
// and the shift word, the buffer bytes of every block, the source margins and the
// destination by guard pages, and the failure paths.
#include "fullkern_double.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace fullkern_test {
namespace {

constexpr uint8_t buffer_fill = 0xcd;

struct Area {
    int half;
    int width, height;
    int src_stride, dst_stride;
    int src_residue, dst_residue; // first pixel's address mod 8
};

std::string describe(const Area &a)
{
    return std::to_string(2 * a.half + 1) + "x" + std::to_string(2 * a.half + 1) + " " + std::to_string(a.width) + "x" +
           std::to_string(a.height) + " strides " + std::to_string(a.src_stride) + "/" + std::to_string(a.dst_stride) +
           " residues " + std::to_string(a.src_residue) + "/" + std::to_string(a.dst_residue);
}

Margins source_margins(int half) { return Margins{half, half, 8, 6}; }

// Runs one area through the module with the model and checks the destination: the
// model's hashes over the area, nothing written outside it.
void run_and_check(Fullkern &fk, const Area &a, GuardedPlane &src, GuardedPlane &dst)
{
    src.fill_random(static_cast<uint32_t>(a.width * 131 + a.height));
    dst.fill_random(7);
    ASSERT_EQ(fk.apply(src.origin(), dst.origin(), a.width, a.height, a.src_stride, a.dst_stride), 1);
    EXPECT_EQ(dst.area(), expected_hashes(src, a.half));
    EXPECT_TRUE(dst.untouched_outside_area());
    EXPECT_EQ(fk.quon.stop_count(), 1);
}

// The blocks of one call as (rows, width), in the order sent.
std::vector<std::pair<int, int>> blocks_of(const RecordingDouble &quon)
{
    std::vector<std::pair<int, int>> out;
    for (const SentBlock &b : quon.sent()) {
        EXPECT_EQ(b.tag, 1);
        out.emplace_back(b.rows, b.width);
    }
    return out;
}

std::vector<std::pair<int, int>> expected_blocks(const std::vector<int> &batches, const std::vector<int> &strips)
{
    std::vector<std::pair<int, int>> out;
    for (int rows : batches)
        for (int width : strips)
            out.emplace_back(rows, width);
    return out;
}

// Batches of 33 - d rows, each cut into a lead strip up to the first 4-aligned
// source column, strips of 48 and a narrower last one.
TEST(FullkernApply, BatchesAndStrips)
{
    struct Case {
        Area area;
        std::vector<int> batches;
        std::vector<int> strips;
    };
    const Case cases[] = {
        {{1, 100, 70, 116, 104, 0, 0}, {30, 30, 10}, {48, 48, 4}},
        {{1, 100, 70, 116, 104, 1, 1}, {30, 30, 10}, {3, 48, 48, 1}},
        {{2, 100, 70, 116, 104, 5, 5}, {28, 28, 14}, {3, 48, 48, 1}},
        {{1, 96, 31, 112, 96, 2, 6}, {30, 1}, {2, 48, 46}},
        {{2, 48, 29, 64, 48, 0, 0}, {28, 1}, {48}},
        {{1, 2, 5, 16, 8, 1, 1}, {5}, {2}},
        {{2, 1, 3, 16, 8, 3, 3}, {3}, {1}},
        {{2, 147, 57, 164, 148, 7, 7}, {28, 28, 1}, {1, 48, 48, 48, 2}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(describe(c.area));
        Fullkern fk;
        fk.use(c.area.half);
        const Area &a = c.area;
        GuardedPlane src(a.width, a.height, a.src_stride, source_margins(a.half), a.src_residue);
        GuardedPlane dst(a.width, a.height, a.dst_stride, Margins{}, a.dst_residue);
        run_and_check(fk, a, src, dst);
        EXPECT_EQ(blocks_of(fk.quon), expected_blocks(c.batches, c.strips));
    }
}

TEST(FullkernApply, OneBlockProtocol)
{
    Fullkern fk;
    fk.use(1);
    const Area a{1, 48, 30, 64, 48, 0, 0};
    GuardedPlane src(a.width, a.height, a.src_stride, source_margins(1), 0);
    GuardedPlane dst(a.width, a.height, a.dst_stride, Margins{}, 0);
    run_and_check(fk, a, src, dst);
    EXPECT_EQ(fk.quon.protocol(), "test start send1 send0 stop");
    EXPECT_EQ(fk.quon.starts()[0].image, fk.module.sym<const unsigned char>("fullkern3x3"));
}

// Checks the bytes of every block as the module sent it: the shift word, and each
// buffer row holding exactly the source bytes the layout asks for. Bytes no row
// copy may write still hold the double's fill in the first block of each buffer.
void check_buffers(const RecordingDouble &quon, const GuardedPlane &src, int half, const uint8_t word[4])
{
    const uint8_t noshift[4] = {8, 8, 0, 0};
    int v = 0, w = 0;
    for (size_t n = 0; n < quon.sent().size(); ++n) {
        const SentBlock &b = quon.sent()[n];
        SCOPED_TRACE("block " + std::to_string(n) + " rows " + std::to_string(b.rows) + " width " +
                     std::to_string(b.width));
        const bool full = b.width == 48;
        const uint8_t *expected_word = full ? word : noshift;
        for (int i = 0; i < 4; ++i)
            ASSERT_EQ(b.buffer[i], expected_word[i]) << "shift byte " << i;
        const bool first_use = n < 2;
        const int count = b.rows + 2 * half;
        for (int i = 0; i < count; ++i) {
            const uint8_t *row = b.buffer.data() + i * row_bytes;
            const int s = full ? word[i % 2] : 8;
            const int lo = full ? -4 : -8;
            const int hi = full ? 52 : b.width + 6;
            for (int c = lo; c < hi; ++c) {
                if (i == 0 && s + c < 4)
                    continue; // under the shift word
                ASSERT_EQ(row[s + c], src(v - half + i, w + c)) << "row " << i << " column " << c;
            }
            if (full && first_use) {
                for (int byte = 0; byte < row_bytes; ++byte) {
                    if ((byte < s - 4 || byte >= s + 52) && !(i == 0 && byte < 4)) {
                        ASSERT_EQ(row[byte], buffer_fill) << "row " << i << " byte " << byte;
                    }
                }
            }
        }
        if (first_use) {
            for (int byte = count * row_bytes; byte < QUON_BUFFER_BYTES; ++byte) {
                ASSERT_EQ(b.buffer[byte], buffer_fill) << "byte " << byte << " past the block's rows";
            }
        }
        w += b.width;
        if (w == src.width()) {
            w = 0;
            v += b.rows;
        }
    }
}

// The four input alignments of full strips (copy mode bits 0-1) with the four
// output alignments (bits 2-3), and source and destination in different phases.
// Heights leave an odd last batch, which the two-row loops end in the even layout.
TEST(FullkernApply, CopyModesAndShiftWord)
{
    struct Case {
        Area area;
        uint8_t word[4];
    };
    const Case cases[] = {
        {{1, 100, 61, 120, 104, 0, 0}, {8, 8, 0, 0}},    // mode 0
        {{1, 100, 61, 116, 108, 0, 4}, {12, 8, 4, 0}},   // mode 1 | 4
        {{1, 100, 61, 116, 108, 4, 0}, {8, 12, 0, 4}},   // mode 2 | 8
        {{1, 100, 61, 120, 104, 4, 4}, {12, 12, 4, 4}},  // mode 3 | 12
        {{2, 100, 61, 120, 108, 4, 4}, {12, 12, 4, 0}},  // mode 3 | 4
        {{2, 100, 61, 116, 104, 0, 4}, {8, 12, 4, 4}},   // mode 2 | 12
        {{2, 100, 61, 116, 120, 4, 4}, {12, 8, 4, 4}},   // mode 1 | 12, F = src - 2 * stride
        {{1, 101, 61, 116, 108, 7, 3}, {12, 8, 4, 0}},   // lead 1, mode 1 | 4
        {{1, 100, 61, 116, 108, 1, 2}, {8, 12, 0, 0}},   // src and dst differ mod 4
        {{2, 99, 45, 120, 104, 3, 0}, {12, 12, 0, 0}},   // differ mod 4
        {{1, 100, 61, 116, 108, 0, 6}, {12, 8, 0, 0}},   // differ mod 4
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(describe(c.area));
        Fullkern fk;
        fk.use(c.area.half);
        fk.quon.set_buffer_fill(buffer_fill);
        const Area &a = c.area;
        GuardedPlane src(a.width, a.height, a.src_stride, source_margins(a.half), a.src_residue);
        GuardedPlane dst(a.width, a.height, a.dst_stride, Margins{}, a.dst_residue);
        run_and_check(fk, a, src, dst);
        check_buffers(fk.quon, src, a.half, c.word);
    }
}

// Source margins exactly against guard pages, at the end (the last strip's slow
// copy reads up to column width + 5 of the last context row) and at the start (the
// first strip's slow copy reads from column -8 of the first context row); the
// destination written exactly over the area, its ends against guard pages too.
TEST(FullkernApply, MarginsAgainstGuardPages)
{
    struct Case {
        Area area;
        test_support::Exact exact;
    };
    const Case cases[] = {
        {{1, 100, 70, 116, 104, -1, -1}, test_support::Exact::end},
        {{2, 101, 61, 116, 108, -1, -1}, test_support::Exact::end},
        {{1, 40, 33, 56, 40, -1, -1}, test_support::Exact::start},
        {{2, 45, 30, 60, 48, -1, -1}, test_support::Exact::start},
        {{2, 0, 30, 60, 48, -1, -1}, test_support::Exact::start},
        {{1, 0, 30, 60, 48, -1, -1}, test_support::Exact::end},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(describe(c.area) + (c.exact == test_support::Exact::end ? " exact end" : " exact start"));
        Fullkern fk;
        fk.use(c.area.half);
        const Area &a = c.area;
        GuardedPlane src(a.width, a.height, a.src_stride, source_margins(a.half), -1, c.exact);
        GuardedPlane dst(a.width, a.height, a.dst_stride, Margins{}, -1, c.exact);
        run_and_check(fk, a, src, dst);
        EXPECT_TRUE(src.untouched());
    }
}

// Width 0: every batch goes as one block of width 0 and nothing is written.
TEST(FullkernApply, WidthZeroSendsEmptyBlocks)
{
    Fullkern fk;
    fk.use(1);
    const Area a{1, 0, 70, 64, 16, 1, 1};
    GuardedPlane src(1, a.height, a.src_stride, source_margins(1), a.src_residue);
    GuardedPlane dst(1, a.height, a.dst_stride, Margins{}, a.dst_residue);
    src.fill_random(3);
    dst.fill_random(4);
    ASSERT_EQ(fk.apply(src.origin(), dst.origin(), 0, a.height, a.src_stride, a.dst_stride), 1);
    EXPECT_TRUE(dst.untouched());
    EXPECT_EQ(blocks_of(fk.quon), expected_blocks({30, 30, 10}, {0}));
}

// Height 0 or less: an exchange is started and stopped, nothing is read or written.
TEST(FullkernApply, NoRowsStartsAndStops)
{
    for (int height : {0, -1, -70}) {
        Fullkern fk;
        fk.use(2);
        EXPECT_EQ(fk.apply(nullptr, nullptr, 100, height, 128, 128), 1) << "height " << height;
        EXPECT_EQ(fk.quon.protocol(), "test start stop") << "height " << height;
    }
}

// quon_start gives no block: 0, no quon_stop, nothing read or written.
TEST(FullkernApply, FailedStartReturnsZero)
{
    Fullkern fk;
    fk.use(1);
    fk.quon.fail_start(true);
    GuardedPlane dst(100, 70, 104, Margins{}, 0);
    dst.fill_random(5);
    EXPECT_EQ(fk.apply(nullptr, dst.origin(), 100, 70, 116, 104), 0);
    EXPECT_EQ(fk.quon.protocol(), "test start");
    EXPECT_TRUE(dst.untouched());
}

// Blocks the coprocessor side holds for a while are polled, not refilled or read.
TEST(FullkernApply, WaitsForBusyBlocks)
{
    Fullkern fk;
    fk.use(2);
    fk.quon.set_busy(std::chrono::microseconds(300));
    const Area a{2, 100, 70, 116, 104, 1, 1};
    GuardedPlane src(a.width, a.height, a.src_stride, source_margins(2), a.src_residue);
    GuardedPlane dst(a.width, a.height, a.dst_stride, Margins{}, a.dst_residue);
    run_and_check(fk, a, src, dst);
    EXPECT_TRUE(fk.quon.errors().empty());
}

} // namespace
} // namespace fullkern_test
