// The host side of vscale against the recording double: the argument record, the
// batch records and strips byte by byte, the read-back by counters, and whole
// exchanges with a model of the program image checked against the reference, with
// every plane and buffer against guard pages.
#include "image_ops_entries.h"
#include "recording_double.h"
#include "resample_records.h"
#include "scale_cases.h"
#include "vscale_reference.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <memory>
#include <numeric>
#include <string>

using namespace test_support;
using namespace std::chrono_literals;

namespace {

// The layouts as the module and its image name them: the numbers here are the
// records' own, checked byte by byte below.
static_assert(RESAMPLE_ARGS_BYTES == 520 && RESAMPLE_ARGS_TAP_COUNT == 0 && RESAMPLE_ARGS_FIRST_BLOCK == 8 &&
              RESAMPLE_PHASES == 32 && RESAMPLE_LANES == 8 && RESAMPLE_PHASE_BLOCK_BYTES == 16);
// Pins the constants whose values the tests below spell out as literal offsets (8, 16, 32, 64,
// 520), so a change in either layout stops the build instead of misreading bytes.
static_assert(RESAMPLE_BATCH_RECORD_BYTES == 288 && RESAMPLE_BATCH_ROW_BYTES == 0 && RESAMPLE_BATCH_ROWS == 4 &&
              RESAMPLE_BATCH_OFFSETS == 16 && RESAMPLE_BATCH_SLOTS == 32);


int32_t be32(const uint8_t *p)
{
    // Big-endian: bytes 00 00 00 40 give 64.
    return static_cast<int32_t>(uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]);
}

int16_t be16(const uint8_t *p)
{
    // Big-endian and signed: bytes 7f ff give 0x7fff, and bytes c0 00 give -0x4000.
    return static_cast<int16_t>(p[0] << 8 | p[1]);
}

// One batch by its geometry: first source row F (from the area's row 0) and the rows
// placed, the span but no more than a buffer holds.
struct Batch {
    int first_row, placed;
};

Batch batch_of(const int16_t *positions, int rows, int tap_count)
{
    // Rows from the first position's window to the last one's: positions 10 to 13 with 4 taps give
    // 13 - 10 + 4 = 7 rows from row 10 - 2 + 1 = 9. The clamp gives 0 for backward positions and
    // stops at 32 rows.
    const int span = positions[rows - 1] - positions[0] + tap_count;
    return {positions[0] - tap_count / 2 + 1, std::clamp(span, 0, 32)};
}

// Rows above and below the area that the batches of one call read.
Margins read_margins(int src_height, const std::vector<int16_t> &positions, int tap_count)
{
    // Starting from the area itself keeps both margins at zero or above.
    int lo = 0, hi = src_height;
    // Batches cover 8 output rows each; the last one may hold fewer.
    for (size_t y = 0; y < positions.size(); y += 8) {
        const Batch b = batch_of(positions.data() + y, static_cast<int>(std::min<size_t>(8, positions.size() - y)),
                                 tap_count);
        lo = std::min(lo, b.first_row);
        hi = std::max(hi, b.first_row + b.placed);
    }
    // Rows needed above the area and below it, with no column margins.
    return {-lo, hi - src_height, 0, 0};
}

class VscaleHost : public ::testing::Test {
protected:
    // The module's calls reach this double only after injection, so it runs before each test.
    void SetUp() override { quon.inject(module); }

    void use_filter(int tap_count, const std::vector<int16_t> &taps)
    {
        // init answers with the apply entry point itself.
        ASSERT_EQ(init(tap_count, taps.data()), reinterpret_cast<void *>(apply));
        // Shared, so every copy of the std::function works on the same model object.
        auto model = std::make_shared<vscale_reference::ImageModel>(tap_count);
        quon.set_model([model](const SentBlock &sent, uint8_t *buffer) { (*model)(sent.tag, buffer); });
    }

    std::vector<uint8_t> args_now()
    {
        // Even with output height 0 the call still starts an exchange, so the last start record
        // holds the argument record the latest init built.
        EXPECT_EQ(apply(nullptr, nullptr, 0, 1, 0, 0, nullptr, nullptr), 1);
        return quon.starts().back().args;
    }

    // Member order matters: the module is opened before init and apply look up their symbols.
    LoadedModule module{VSCALE_SO};
    RecordingDouble quon;
    vscale_init_fn *init = module.sym<vscale_init_fn>("init");
    vscale_apply_fn *apply = module.sym<vscale_apply_fn>("apply");
};

TEST_F(VscaleHost, InitBuildsTheSharedArgumentRecord)
{
    for (int tap_count : {3, 9, 1, 8}) {
        SCOPED_TRACE("tap count " + std::to_string(tap_count));
        // Exactly 32 phases of taps, so a read past the last one faults.
        GuardedBuffer taps(32 * tap_count * sizeof(int16_t));
        auto *t = reinterpret_cast<int16_t *>(taps.data());
        // Distinct values make a tap placed in the wrong lane or phase show up.
        std::iota(t, t + 32 * tap_count, int16_t(1));
        t[0] = 0x4000;
        if (tap_count > 1)
            t[1] = -0x4000;
        ASSERT_NE(init(tap_count, t), nullptr);
        const std::vector<uint8_t> args = args_now();
        ASSERT_EQ(args.size(), 520u);
        EXPECT_EQ(quon.starts().back().image, module.sym<const unsigned char>("vscale"));
        // Word 0 holds the tap count and word 4 holds zero.
        EXPECT_EQ(be32(&args[0]), tap_count);
        EXPECT_EQ(be32(&args[4]), 0);
        for (int p = 0; p < 32; ++p)
            for (int k = 0; k < 8; ++k) {
                // Phase p, lane k sits at byte 8 + 16p + 2k; for example p 1, lane 2 is at byte
                // 28. Lanes at or beyond the tap count read 0, and with 9 taps only the first 8
                // fit.
                int16_t want = k < tap_count ? vscale_reference::q15(t[p * tap_count + k]) : 0;
                ASSERT_EQ(be16(&args[8 + 16 * p + 2 * k]), want) << "phase " << p << " lane " << k;
            }
        // Phase 0, lane 0 comes from t[0] = 0x4000 and must read 0x7fff.
        EXPECT_EQ(be16(&args[8]), 0x7fff);
    }
    const std::vector<uint8_t> before = args_now();
    const std::vector<int16_t> taps = scale_cases::filter(2);
    // Counts of zero or below return null and leave the shared record as it was.
    for (int tap_count : {0, -1, INT_MIN})
        EXPECT_EQ(init(tap_count, taps.data()), nullptr) << tap_count;
    EXPECT_EQ(args_now(), before);

    const uint8_t *zeph_buff = module.sym<const uint8_t>("zeph_buff");
    // The exported zeph_buff stays all zero through these inits.
    EXPECT_TRUE(std::all_of(zeph_buff, zeph_buff + 2048, [](uint8_t b) { return b == 0; }));
}

// Tap count 4, positions 10, 10, 11, 11, 12, 12, 13, 13: first source row 9, span 7
// (rows 9 to 15), tap offsets 0, 0, 1, 1, 2, 2, 3, 3.
TEST_F(VscaleHost, WorkedBatchRecordAndStrip)
{
    const std::vector<int16_t> taps = scale_cases::filter(4);
    use_filter(4, taps);
    const std::vector<int16_t> positions = {10, 10, 11, 11, 12, 12, 13, 13};
    const std::vector<uint8_t> phases = {0, 16, 0, 16, 0, 16, 0, 31};
    const std::vector<uint8_t> args = args_now();
    for (Exact exact : {Exact::start, Exact::end}) {
        // Source rows 9 to 15 exist; the first and last readable bytes meet guard pages.
        GuardedPlane src(20, 7, 23, {}, -1, exact);
        src.fill_random(2);
        // Row 0 lies 9 rows above the first readable row. Only rows 9 to 15 are read through this
        // pointer.
        const uint8_t *row0 = src.origin() - 9 * 23;
        GuardedPlane dst(20, 8, 20, {}, -1, exact);
        const size_t first_sent = quon.sent().size();

        // Span 7 is within 32, so nothing may be printed.
        testing::internal::CaptureStdout();
        ASSERT_EQ(apply(row0, dst.origin(), 8, 20, 23, 20, positions.data(), phases.data()), 1);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "");

        // 8 output rows and 20 columns fit one batch and one strip: a record block (tag 1), then a
        // strip (tag 2).
        ASSERT_EQ(quon.sent().size(), first_sent + 2);
        const SentBlock &record = quon.sent()[first_sent];
        EXPECT_EQ(record.tag, 1);
        // 64 matches the row pitch the strip uses below.
        EXPECT_EQ(be32(&record.buffer[0]), 64);
        const uint8_t offsets[8] = {0, 0, 1, 1, 2, 2, 3, 3};
        for (int g = 0; g < 8; ++g) {
            // Each tap offset is the position minus the first position, 10.
            EXPECT_EQ(record.buffer[16 + g], offsets[g]) << g;
            // Slot g copies the 16-byte phase block of its phase from the arguments; slot 7, phase
            // 31, copies argument bytes 504 to 519.
            EXPECT_TRUE(std::equal(&record.buffer[32 + 16 * g], &record.buffer[48 + 16 * g],
                                   &args[8 + 16 * phases[g]]))
                << "slot " << g;
        }
        const SentBlock &strip = quon.sent()[first_sent + 1];
        EXPECT_EQ(strip.tag, 2);
        EXPECT_EQ(strip.rows, 8);
        EXPECT_EQ(strip.width, 20);
        EXPECT_EQ(strip.first, 0);
        EXPECT_EQ(strip.pitch, RecordingDouble::kPoison); // not written
        for (int j = 0; j < 7; ++j)
            EXPECT_TRUE(std::equal(&strip.buffer[64 * j], &strip.buffer[64 * j + 20], src.at(j, 0))) << "row " << j;
        EXPECT_EQ(dst.area(), vscale_reference::resample_columns(row0, 23, 8, 20, positions.data(), phases.data(), 4,
                                                                 taps.data()));
        EXPECT_TRUE(dst.untouched_outside_area());
    }
}

// How an area is cut into batches of rows and strips of columns, what each block
// says and carries, and that the results land where the counters put them.
TEST_F(VscaleHost, BatchesAndStripsCoverTheArea)
{
    struct Block {
        int32_t tag, rows, width, first;
    };
    struct Case {
        const char *name;
        int out_height, width;
        std::vector<Block> blocks;
    };
    // Width 100 splits into strips of 64 and 36. Output height 17 gives batches of 8, 8 and 1,
    // each a record block followed by three strips (64 + 64 + 1). Width 0 still sends empty
    // strips, and output heights of 0 or below send nothing.
    const Case cases[] = {
        {"width 100", 8, 100, {{1, 0, 0, 0}, {2, 8, 64, 0}, {2, 8, 36, 0}}},
        {"output height 10", 10, 16, {{1, 0, 0, 0}, {2, 8, 16, 0}, {1, 0, 0, 0}, {2, 2, 16, 8}}},
        {"width 0", 10, 0, {{1, 0, 0, 0}, {2, 8, 0, 0}, {1, 0, 0, 0}, {2, 2, 0, 8}}},
        {"width 129, height 17", 17, 129,
         {{1, 0, 0, 0}, {2, 8, 64, 0}, {2, 8, 64, 0}, {2, 8, 1, 0}, {1, 0, 0, 0}, {2, 8, 64, 8}, {2, 8, 64, 8},
          {2, 8, 1, 8}, {1, 0, 0, 0}, {2, 1, 64, 16}, {2, 1, 64, 16}, {2, 1, 1, 16}}},
        {"output height 0", 0, 30, {}},
        {"output height -2", -2, 30, {}},
    };
    const std::vector<int16_t> taps = scale_cases::filter(4);
    use_filter(4, taps);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The planes need at least one pixel even when the call's own height or width is zero or
        // negative.
        const int h = std::max(c.out_height, 1), w = std::max(c.width, 1); // planes of at least one pixel
        const scale_cases::Map map = scale_cases::scale_map(h, 13);
        // The margins make exactly the rows the batches read readable.
        GuardedPlane src(w, 13, w + 3, read_margins(13, map.positions, 4));
        src.fill_random(9);
        GuardedPlane dst(w, h, w + 5);
        const size_t first_sent = quon.sent().size();
        const int stops = quon.stop_count();

        ASSERT_EQ(apply(src.origin(), dst.origin(), c.out_height, c.width, w + 3, w + 5, map.positions.data(),
                        map.phases.data()),
                  1);

        EXPECT_EQ(quon.stop_count(), stops + 1);
        ASSERT_EQ(quon.sent().size(), first_sent + c.blocks.size());
        int columns_sent = 0;
        for (size_t b = 0; b < c.blocks.size(); ++b) {
            const SentBlock &s = quon.sent()[first_sent + b];
            EXPECT_EQ(s.tag, c.blocks[b].tag) << "block " << b;
            // A record block starts a new batch, whose strips start again at column 0.
            if (s.tag != 2) {
                columns_sent = 0;
                continue;
            }
            EXPECT_EQ(s.rows, c.blocks[b].rows) << "block " << b;
            EXPECT_EQ(s.width, c.blocks[b].width) << "block " << b;
            EXPECT_EQ(s.first, c.blocks[b].first) << "block " << b;
            // Every strip carries all rows of its batch's span.
            const Batch batch = batch_of(&map.positions[s.first], s.rows, 4);
            for (int j = 0; j < batch.placed; ++j)
                EXPECT_TRUE(std::equal(&s.buffer[64 * j], &s.buffer[64 * j + s.width],
                                       src.at(batch.first_row + j, columns_sent)))
                    << "block " << b << " row " << j;
            columns_sent += s.width;
        }
        if (c.out_height <= 0 || c.width <= 0)
            EXPECT_TRUE(dst.untouched());
        else
            EXPECT_EQ(dst.area(), vscale_reference::resample_columns(src.origin(), w + 3, c.out_height, c.width,
                                                                     map.positions.data(), map.phases.data(), 4,
                                                                     taps.data()));
        EXPECT_TRUE(dst.untouched_outside_area());
        // The source is only read, never written.
        EXPECT_TRUE(src.untouched());
    }
    EXPECT_TRUE(quon.buffers_fenced());
}

// The order of the exchange: a returned record block is freed and refilled at once,
// and once every batch is out a free block is passed on unchanged until the last
// results are back.
TEST_F(VscaleHost, ExchangeOrder)
{
    const std::vector<int16_t> taps = scale_cases::filter(2);
    use_filter(2, taps);
    const scale_cases::Map map = scale_cases::scale_map(10, 10);
    GuardedPlane src(70, 10, 70, read_margins(10, map.positions, 2));
    GuardedPlane dst(70, 10, 70);
    ASSERT_EQ(apply(src.origin(), dst.origin(), 10, 70, 70, 70, map.positions.data(), map.phases.data()), 1);
    // test, then start, then for rows 0 to 7 a record block and two strips (70 = 64 + 6), the same
    // for rows 8 and 9, then one free block passed on until the results are back, then stop.
    EXPECT_EQ(quon.protocol(), "test start send1 send2 send2 send1 send2 send2 send0 stop");
}

// Any residue of source and destination mod 8 and any stride: rows are read and
// written exactly over the area's columns.
TEST_F(VscaleHost, EveryAlignmentResamplesExactly)
{
    const std::vector<int16_t> taps = scale_cases::filter(8);
    use_filter(8, taps);
    const scale_cases::Map map = scale_cases::scale_map(19, 11);
    const Margins m = read_margins(11, map.positions, 8);
    // 2 × 2 strides × 8 × 8 residues × 2 guard sides give 512 runs; ASSERT stops at the first
    // mismatch.
    for (int src_stride : {70, 72})
        for (int dst_stride : {71, 80})
            for (int sr = 0; sr < 8; ++sr)
                for (int dr = 0; dr < 8; ++dr) {
                    SCOPED_TRACE(testing::Message() << "source " << sr << " mod 8, stride " << src_stride
                                                    << "; destination " << dr << " mod 8, stride " << dst_stride);
                    for (Exact exact : {Exact::start, Exact::end}) {
                        GuardedPlane src(70, 11, src_stride, m, sr, exact);
                        src.fill_random(uint32_t(sr * 8 + dr));
                        GuardedPlane dst(70, 19, dst_stride, {}, dr, exact);
                        ASSERT_EQ(apply(src.origin(), dst.origin(), 19, 70, src_stride, dst_stride,
                                        map.positions.data(), map.phases.data()),
                                  1);
                        ASSERT_EQ(dst.area(),
                                  vscale_reference::resample_columns(src.origin(), src_stride, 19, 70,
                                                                     map.positions.data(), map.phases.data(), 8,
                                                                     taps.data()));
                        ASSERT_TRUE(dst.untouched_outside_area());
                    }
                }
}

TEST_F(VscaleHost, BlocksHeldBusyStillLandInOrder)
{
    const std::vector<int16_t> taps = scale_cases::filter(2);
    use_filter(2, taps);
    // Each tagged block is held 200 µs on the worker. Output height 50 makes 7 batches, each
    // sending a record block and strips of 64, 64 and 22 columns.
    quon.set_busy(200us);
    const scale_cases::Map map = scale_cases::scale_map(50, 20); // upscaling
    GuardedPlane src(150, 20, 150, read_margins(20, map.positions, 2));
    src.fill_random(4);
    GuardedPlane dst(150, 50, 152);
    ASSERT_EQ(apply(src.origin(), dst.origin(), 50, 150, 150, 152, map.positions.data(), map.phases.data()), 1);
    EXPECT_EQ(dst.area(), vscale_reference::resample_columns(src.origin(), 150, 50, 150, map.positions.data(),
                                                             map.phases.data(), 2, taps.data()));
    EXPECT_TRUE(quon.errors().empty());
}

TEST_F(VscaleHost, FailedStartWritesNothing)
{
    const std::vector<int16_t> taps = scale_cases::filter(2);
    use_filter(2, taps);
    // When every start fails, apply returns 0, stops nothing, sends nothing and leaves the
    // destination untouched.
    quon.fail_start(true);
    const scale_cases::Map map = scale_cases::scale_map(8, 8);
    GuardedPlane src(16, 8, 16, {2, 2, 0, 0});
    GuardedPlane dst(16, 8, 16);
    EXPECT_EQ(apply(src.origin(), dst.origin(), 8, 16, 16, 16, map.positions.data(), map.phases.data()), 0);
    EXPECT_EQ(quon.stop_count(), 0);
    EXPECT_TRUE(quon.sent().empty());
    EXPECT_TRUE(dst.untouched());
}

// The span counts rows, not rounded: above 32 the message shows it and only the first
// 32 rows are placed (a 33rd would run into the guard page after the buffer).
TEST_F(VscaleHost, SpanLimitMessageAndPlacement)
{
    struct Case {
        const char *name;
        int tap_count, step, span;
        const char *message;
    };
    const Case cases[] = {
        {"tap count 4, steps of 4", 4, 4, 32, ""},
        {"tap count 5, steps of 4", 5, 4, 33, "VSCALE ERROR 33 > 32\n"},
        {"tap count 8, steps of 4", 8, 4, 36, "VSCALE ERROR 36 > 32\n"},
        {"tap count 2, steps of 9", 2, 9, 65, "VSCALE ERROR 65 > 32\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<int16_t> taps(32 * static_cast<size_t>(c.tap_count), 0x0800);
        use_filter(c.tap_count, taps);
        std::vector<int16_t> positions(8);
        for (int g = 0; g < 8; ++g)
            positions[g] = static_cast<int16_t>(c.step * g);
        const std::vector<uint8_t> phases(8, 0);
        const Batch batch = batch_of(positions.data(), 8, c.tap_count);
        // Exactly the placed rows are readable.
        GuardedPlane src(64, batch.placed, 64);
        src.fill_random(6);
        // first_row is negative here (tap count 4 gives -1), so row 0 lies below the first
        // readable row.
        const uint8_t *row0 = src.origin() - batch.first_row * 64;
        GuardedPlane dst(64, 8, 64);
        const size_t first_sent = quon.sent().size();

        testing::internal::CaptureStdout();
        const int result = apply(row0, dst.origin(), 8, 64, 64, 64, positions.data(), phases.data());
        EXPECT_EQ(testing::internal::GetCapturedStdout(), c.message);
        ASSERT_EQ(result, 1);
        ASSERT_EQ(quon.sent().size(), first_sent + 2);
        const SentBlock &strip = quon.sent()[first_sent + 1];
        // The strip's first placed rows equal the source's readable rows in order.
        EXPECT_TRUE(std::equal(strip.buffer.begin(), strip.buffer.begin() + 64 * batch.placed, src.at(0, 0)));
        EXPECT_TRUE(dst.untouched_outside_area());
        EXPECT_TRUE(quon.buffers_fenced());
    }
}

// Positions that run backwards within a batch are outside the caller's contract; no
// row is placed for them and nothing outside the area or the buffers is touched.
TEST_F(VscaleHost, BackwardPositionsPlaceNothing)
{
    const std::vector<int16_t> taps = scale_cases::filter(4);
    use_filter(4, taps);
    // Both batches run backward (900 down to -500, then 5 to 0), so each span is below zero and
    // clamps to 0 rows.
    const std::vector<int16_t> positions = {900, 700, 500, 300, 100, -100, -300, -500, 5, 0};
    const std::vector<uint8_t> phases(10, 7);
    // One row, never read: any read by the module would fault.
    GuardedPlane src(8, 1, 8); // never read
    GuardedPlane dst(40, 10, 40);
    // A distinct fill shows that a strip buffer was left as quon_start set it.
    quon.set_buffer_fill(0x99);
    testing::internal::CaptureStdout();
    EXPECT_EQ(apply(src.origin(), dst.origin(), 10, 40, 8, 40, positions.data(), phases.data()), 1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    // Entry 1 is the first batch's strip, sent after its record block.
    const SentBlock &first_strip = quon.sent().at(1);
    EXPECT_TRUE(std::all_of(first_strip.buffer.begin(), first_strip.buffer.end(), [](uint8_t b) { return b == 0x99; }));
    EXPECT_TRUE(dst.untouched_outside_area());
    EXPECT_TRUE(quon.buffers_fenced());
}

} // namespace
