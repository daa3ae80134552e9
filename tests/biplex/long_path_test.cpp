// applyn against the recording double: row-pass chunks and their exchanges, the
// intermediate buffer, column strips and batches, the exact margins of the source and
// of the intermediate buffer, and a quon_start failing in either pass.
#include "biplex_double.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

namespace biplex_test {
namespace {

using test_support::Exact;
using test_support::GuardedBuffer;
using test_support::Margins;

struct LongArea {
    int width, height;
    int src_stride, dst_stride;
    int src_residue = -1, dst_residue = -1;
    Exact exact = Exact::end;
};

// Bytes of each intermediate row that the column pass may read: its strips of 16
// columns, the last one read as one 8-byte word when it is at most 8 wide.
int tmp_row_reach(int width)
{
    if (width == 0)
        return 8;
    const int last = (width - 1) / 16 * 16;
    return last + (width - last <= 8 ? 8 : 16);
}

class BiplexLong : public BiplexDouble {
protected:
    struct Run {
        int rc;
        std::vector<uint8_t> tmp_rows; // width bytes of every intermediate row
        bool tmp_gaps_untouched;
    };

    // Runs applyn for taps over the area and checks what it must always satisfy;
    // `complete` says whether the whole call is expected to succeed.
    Run run(int taps, const LongArea &a, bool complete = true)
    {
        SCOPED_TRACE(std::to_string(taps) + " taps, " + std::to_string(a.width) + "x" + std::to_string(a.height));
        const int half = (taps - 1) / 2;
        auto *entry = reinterpret_cast<biplex_applyn_fn *>(init_long(half));
        EXPECT_EQ(reinterpret_cast<void *>(entry), module.sym<void>("applyn"));
        GuardedPlane src(a.width, a.height, a.src_stride, Margins{half, half, half, half}, a.src_residue, a.exact);
        src.fill_random(static_cast<uint32_t>(taps + a.width));
        GuardedPlane dst(a.width, a.height, a.dst_stride, {}, a.dst_residue, a.exact);
        dst.fill_random(7);
        const int tmp_rows = a.height + taps - 1;
        GuardedBuffer tmp(static_cast<size_t>((tmp_rows - 1) * a.src_stride + tmp_row_reach(a.width)));
        EXPECT_EQ(reinterpret_cast<uintptr_t>(tmp.data()) % 8, 0u);
        std::vector<uint8_t> tmp_before(tmp.data(), tmp.data() + tmp.size());

        const size_t sent_before = quon.sent().size();
        Run run;
        run.rc = entry(src.origin(), dst.origin(), a.width, a.height, a.src_stride, a.dst_stride, tmp.data());
        check_column_blocks(tmp, a, taps, sent_before);
        run.tmp_gaps_untouched = true;
        for (int j = 0; j < tmp_rows; ++j) {
            for (int x = 0; x < a.width; ++x)
                run.tmp_rows.push_back(tmp[static_cast<size_t>(j * a.src_stride + x)]);
            for (int x = a.width; x < a.src_stride && static_cast<size_t>(j * a.src_stride + x) < tmp.size(); ++x)
                if (tmp[static_cast<size_t>(j * a.src_stride + x)] != tmp_before[static_cast<size_t>(j * a.src_stride + x)])
                    run.tmp_gaps_untouched = false;
        }
        EXPECT_TRUE(run.tmp_gaps_untouched);
        EXPECT_TRUE(src.untouched());
        EXPECT_TRUE(tmp.untouched_outside());
        EXPECT_TRUE(quon.buffers_fenced());
        if (complete) {
            EXPECT_EQ(run.rc, 1);
            const std::vector<uint8_t> rows = rows_expected(src, taps);
            EXPECT_EQ(run.tmp_rows, rows);
            EXPECT_EQ(dst.area(), cols_expected(rows, a.width, a.height, taps));
            EXPECT_TRUE(dst.untouched_outside_area());
        } else {
            EXPECT_EQ(run.rc, 0);
            EXPECT_TRUE(dst.untouched());
            expected_rows = rows_expected(src, taps);
        }
        return run;
    }

    // Every column-pass block holds, in each 16-byte row, the 8 or 16 bytes of its
    // intermediate row from the strip's first column on.
    void check_column_blocks(const GuardedBuffer &tmp, const LongArea &a, int taps, size_t first)
    {
        int v = 0, w = 0;
        for (size_t n = first; n < quon.sent().size(); ++n) {
            const SentBlock &b = quon.sent()[n];
            if (quon.starts()[static_cast<size_t>(b.start_index)].image != image("wcols"))
                continue;
            const int bytes = b.width <= 8 ? 8 : 16;
            for (int i = 0; i < b.rows + taps - 1; ++i)
                for (int c = 0; c < bytes; ++c)
                    if (b.buffer[static_cast<size_t>(16 * i + c)] != tmp[static_cast<size_t>((v + i) * a.src_stride + w + c)]) {
                        ADD_FAILURE() << "strip at row " << v << ", column " << w << ": buffer row " << i << " byte " << c;
                        return;
                    }
            w += b.width;
            if (w == a.width) {
                w = 0;
                v += b.rows;
            }
        }
    }

    std::vector<uint8_t> expected_rows;
};

TEST_F(BiplexLong, RowPassChunks)
{
    struct Case {
        int taps;
        int width;
        std::vector<int> chunks;
    };
    const Case cases[] = {
        {15, 1984, {1984}},       {15, 1985, {1984, 1}},    {15, 3000, {1984, 1016}}, {15, 100, {100}},
        {25, 2000, {1976, 24}},   {51, 2000, {1944, 56}},   {101, 2000, {1896, 104}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.taps) + " taps, width " + std::to_string(c.width));
        const size_t starts_before = quon.starts().size();
        const size_t sent_before = quon.sent().size();
        run(c.taps, {c.width, 3, 3104, 3000, 1, 2});
        std::vector<int> widths;
        for (size_t i = starts_before; i < quon.starts().size(); ++i) {
            const auto &s = quon.starts()[i];
            ASSERT_EQ(s.args_len, 120);
            if (s.image == image("wrows"))
                widths.push_back(be32(s.args.data() + BIPLEX_ROWCOL_CHUNK_WIDTH));
        }
        EXPECT_EQ(widths, c.chunks);
        // One exchange per chunk, then the column pass.
        EXPECT_EQ(quon.starts().size() - starts_before, c.chunks.size() + 1);
        EXPECT_EQ(quon.starts().back().image, image("wcols"));
        EXPECT_EQ(be32(quon.starts().back().args.data() + 8), c.chunks.back());
        // Row-pass blocks carry one row each and leave the block's words alone.
        int row_blocks = 0;
        for (size_t i = sent_before; i < quon.sent().size(); ++i) {
            const SentBlock &b = quon.sent()[i];
            if (quon.starts()[static_cast<size_t>(b.start_index)].image != image("wrows"))
                continue;
            ++row_blocks;
            EXPECT_EQ(b.rows, RecordingDouble::kPoison);
            EXPECT_EQ(b.width, RecordingDouble::kPoison);
        }
        EXPECT_EQ(row_blocks, static_cast<int>(c.chunks.size()) * (3 + c.taps - 1));
    }
    EXPECT_EQ(quon.stop_count(), static_cast<int>(quon.starts().size()));
}

TEST_F(BiplexLong, ColumnStripsAndBatches)
{
    struct Case {
        const char *what;
        int taps;
        LongArea area;
        std::vector<std::pair<int, int>> blocks; // column-pass (rows, width)
    };
    const Case cases[] = {
        {"width 20: strips of 16 and 4", 15, {20, 5, 40, 24, 0, 0}, {{5, 16}, {5, 4}}},
        {"dst 3 mod 8", 17, {40, 110, 64, 48, 5, 3}, {{101, 16}, {101, 16}, {101, 8}, {9, 16}, {9, 16}, {9, 8}}},
        {"101 taps: batches of 17", 101, {9, 40, 112, 16, 0, 0}, {{17, 9}, {17, 9}, {6, 9}}},
        {"width 0", 15, {0, 5, 16, 8, 0, 0}, {{5, 0}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const size_t sent_before = quon.sent().size();
        run(c.taps, c.area);
        std::vector<std::pair<int, int>> blocks;
        int fresh_buffers = 2; // the first use of each buffer in the exchange
        for (size_t i = sent_before; i < quon.sent().size(); ++i) {
            const SentBlock &b = quon.sent()[i];
            if (quon.starts()[static_cast<size_t>(b.start_index)].image != image("wcols"))
                continue;
            blocks.emplace_back(b.rows, b.width);
            // Narrow strips send one 8-byte word per row: the rest of each row is the
            // buffer as the library handed it out.
            if (fresh_buffers-- > 0 && b.width <= 8) {
                for (int i = 0; i < b.rows + c.taps - 1; ++i)
                    for (int x = 8; x < 16; ++x)
                        ASSERT_EQ(b.buffer[static_cast<size_t>(16 * i + x)], 0xcd) << "row " << i;
            }
        }
        EXPECT_EQ(blocks, c.blocks);
    }
}

TEST_F(BiplexLong, WidthZeroRunsNoRowPass)
{
    run(15, {0, 5, 16, 8, 0, 0});
    ASSERT_EQ(quon.starts().size(), 1u);
    EXPECT_EQ(quon.starts()[0].image, image("wcols"));
}

TEST_F(BiplexLong, HeightZeroStillFiltersTheContextRows)
{
    const Run r = run(15, {30, 0, 48, 32, 2, 0});
    EXPECT_EQ(r.tmp_rows.size(), 14u * 30u);
    EXPECT_EQ(quon.protocol().substr(quon.protocol().size() - 11), " start stop");
    for (const SentBlock &b : quon.sent())
        EXPECT_EQ(quon.starts()[static_cast<size_t>(b.start_index)].image, image("wrows"));
}

TEST_F(BiplexLong, SourceAndIntermediateReadExactlyWithinTheirMargins)
{
    for (int taps : {15, 51, 101})
        for (Exact exact : {Exact::start, Exact::end})
            for (int width : {1, 8, 9, 16, 17, 33, 2000})
                run(taps, {width, 4, (width + taps + 7) / 8 * 8, (width + 7) / 8 * 8, -1, -1, exact});
}

TEST_F(BiplexLong, FailedStartInARowPassChunk)
{
    quon.fail_start_at(1);
    const Run r = run(15, {3000, 2, 3016, 3000, 0, 0}, false);
    // The first chunk's columns are in the intermediate buffer, the rest untouched.
    for (int j = 0; j < 16; ++j)
        for (int x = 0; x < 1984; x += 61)
            EXPECT_EQ(r.tmp_rows[static_cast<size_t>(j * 3000 + x)], expected_rows[static_cast<size_t>(j * 3000 + x)]);
    EXPECT_EQ(quon.starts().size(), 2u);
    EXPECT_EQ(quon.stop_count(), 1);
}

TEST_F(BiplexLong, FailedStartInTheColumnPass)
{
    quon.fail_start_at(1);
    const Run r = run(21, {100, 7, 128, 104, 0, 0}, false);
    EXPECT_EQ(r.tmp_rows, expected_rows);
    EXPECT_EQ(quon.starts().size(), 2u);
    EXPECT_EQ(quon.starts()[1].image, image("wcols"));
    EXPECT_EQ(quon.stop_count(), 1);
}

TEST_F(BiplexLong, BusyBlocksArePolledUntilTheyComeBack)
{
    quon.set_busy(std::chrono::microseconds(100));
    run(15, {40, 130, 64, 40, 3, 1});
    EXPECT_TRUE(quon.errors().empty());
}

} // namespace
} // namespace biplex_test
