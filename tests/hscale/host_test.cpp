// The host side of hscale against the recording double: the argument record, the
// batch records and data blocks byte by byte, the read-back by counters, and whole
// exchanges with a model of the program image checked against the reference, with
// every plane and buffer against guard pages.
#include "image_ops_entries.h"
#include "hscale_reference.h"
#include "recording_double.h"
#include "resample_records.h"
#include "scale_cases.h"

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
static_assert(RESAMPLE_BATCH_RECORD_BYTES == 288 && RESAMPLE_BATCH_ROW_BYTES == 0 && RESAMPLE_BATCH_ROWS == 4 &&
              RESAMPLE_BATCH_OFFSETS == 16 && RESAMPLE_BATCH_SLOTS == 32);


int32_t be32(const uint8_t *p)
{
    return static_cast<int32_t>(uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]);
}

int16_t be16(const uint8_t *p)
{
    return static_cast<int16_t>(p[0] << 8 | p[1]);
}

// The columns one batch reads from each source row, relative to the area's column 0,
// by the batch geometry: [A, A + span) with A 8-byte aligned for the given residue.
struct Extent {
    long begin, end;
};

Extent batch_extent(int src_residue, const int16_t *positions, int columns, int tap_count)
{
    const long start = positions[0] - tap_count / 2 + 1;
    const long a = ((src_residue + start) % 8 + 8) % 8;
    long span = positions[columns - 1] - positions[0] + tap_count + a;
    span = (span + 7) / 8 * 8;
    return {start - a, start - a + std::min(span, 64L)};
}

// Margins that make exactly the bytes the batches of one call read accessible.
Margins read_margins(int src_residue, int src_width, const std::vector<int16_t> &positions, int tap_count)
{
    long lo = 0, hi = src_width;
    for (size_t x = 0; x < positions.size(); x += 16) {
        const int n = static_cast<int>(std::min<size_t>(16, positions.size() - x));
        const Extent e = batch_extent(src_residue, positions.data() + x, n, tap_count);
        lo = std::min(lo, e.begin);
        hi = std::max(hi, e.end);
    }
    return {0, 0, static_cast<int>(-lo), static_cast<int>(hi - src_width)};
}

class HscaleHost : public ::testing::Test {
protected:
    void SetUp() override { quon.inject(module); }

    // init with these taps and a model of the image for them.
    void use_filter(int tap_count, const std::vector<int16_t> &taps)
    {
        ASSERT_EQ(init(tap_count, taps.data()), reinterpret_cast<void *>(apply));
        auto model = std::make_shared<hscale_reference::ImageModel>(tap_count);
        quon.set_model([model](const SentBlock &sent, uint8_t *buffer) { (*model)(sent.tag, buffer); });
    }

    // The argument record as the next exchange hands it to quon_start.
    std::vector<uint8_t> args_now()
    {
        const size_t before = quon.starts().size();
        EXPECT_EQ(apply(nullptr, nullptr, 1, 0, 0, 0, nullptr, nullptr), 1);
        EXPECT_EQ(quon.starts().size(), before + 1);
        return quon.starts().back().args;
    }

    std::vector<const SentBlock *> sent_with(int32_t tag) const
    {
        std::vector<const SentBlock *> out;
        for (const SentBlock &s : quon.sent())
            if (s.tag == tag)
                out.push_back(&s);
        return out;
    }

    LoadedModule module{HSCALE_SO};
    RecordingDouble quon;
    hscale_init_fn *init = module.sym<hscale_init_fn>("init");
    hscale_apply_fn *apply = module.sym<hscale_apply_fn>("apply");
};

// ---------------------------------------------------------------------------
// init and the argument record

TEST_F(HscaleHost, InitTurnsQ14TapsIntoBigEndianQ15Lanes)
{
    struct Case {
        int16_t q14, q15;
    };
    const Case cases[] = {{0x4000, 0x7fff}, {0x2000, 0x4000}, {-0x4000, -0x8000}, {0x3fff, 0x7ffe},
                          {-0x2000, -0x4000}, {0x6000, -0x4000}, {1, 2}, {0, 0}, {-1, -2}};
    const int n = static_cast<int>(std::size(cases));
    GuardedBuffer taps(32 * 8 * sizeof(int16_t));
    auto *t = reinterpret_cast<int16_t *>(taps.data());
    for (int i = 0; i < 32 * 8; ++i)
        t[i] = cases[i % n].q14;
    ASSERT_NE(init(8, t), nullptr);

    const std::vector<uint8_t> args = args_now();
    ASSERT_EQ(args.size(), 520u);
    EXPECT_EQ(quon.starts().back().image, module.sym<const unsigned char>("hscale"));
    EXPECT_EQ(be32(&args[0]), 8);
    EXPECT_EQ(be32(&args[4]), 0);
    for (int i = 0; i < 32 * 8; ++i)
        ASSERT_EQ(be16(&args[8 + 2 * i]), cases[i % n].q15) << "phase " << i / 8 << " lane " << i % 8;
}

TEST_F(HscaleHost, InitLanesFollowTheTapCount)
{
    // Taps numbered from 1 in input order, so each lane shows which element it took.
    for (int tap_count : {3, 9, 1, 8}) {
        SCOPED_TRACE("tap count " + std::to_string(tap_count));
        // Taps past the eighth of a phase are never read: the last phase's end lies
        // in the guard page.
        const int elements = 32 * tap_count - std::max(tap_count - 8, 0);
        GuardedBuffer taps(elements * sizeof(int16_t));
        auto *t = reinterpret_cast<int16_t *>(taps.data());
        std::iota(t, t + elements, int16_t(1));
        ASSERT_NE(init(tap_count, t), nullptr);
        const std::vector<uint8_t> args = args_now();
        EXPECT_EQ(be32(&args[0]), tap_count); // stored as given, also above 8
        for (int p = 0; p < 32; ++p)
            for (int k = 0; k < 8; ++k) {
                const int16_t want = k < tap_count ? int16_t(2 * (p * tap_count + k + 1)) : 0;
                ASSERT_EQ(be16(&args[8 + 16 * p + 2 * k]), want) << "phase " << p << " lane " << k;
            }
    }
}

TEST_F(HscaleHost, InitRefusalsLeaveTheRecordAlone)
{
    const std::vector<int16_t> taps = scale_cases::filter(4);
    ASSERT_NE(init(4, taps.data()), nullptr);
    const std::vector<uint8_t> before = args_now();

    for (int tap_count : {0, -1, INT_MIN})
        EXPECT_EQ(init(tap_count, taps.data()), nullptr) << tap_count;
    quon.set_test_result(0); // coprocessor unusable
    const std::vector<int16_t> other = scale_cases::filter(2);
    EXPECT_EQ(init(2, other.data()), nullptr);
    quon.set_test_result(1);

    EXPECT_EQ(args_now(), before);
}

// ---------------------------------------------------------------------------
// Batch records and data blocks

// Tap count 4, positions 0 to 15, source base at 3 mod 8: S = base - 1, remainder 2,
// span 15 + 4 + 2 = 21 raised to 24, tap offsets 2 to 17, rows read from base - 3.
TEST_F(HscaleHost, WorkedBatchRecordAndDataBlock)
{
    const std::vector<int16_t> taps = scale_cases::filter(4);
    use_filter(4, taps);
    std::vector<int16_t> positions(16);
    std::iota(positions.begin(), positions.end(), int16_t(0));
    std::vector<uint8_t> phases(16);
    for (int g = 0; g < 16; ++g)
        phases[g] = static_cast<uint8_t>((7 * g + 5) % 32);

    for (int src_stride : {28, 32}) {
        SCOPED_TRACE("source stride " + std::to_string(src_stride));
        // Readable from base - 3 to base + 21, the last byte against the guard page.
        GuardedPlane src(16, 3, src_stride, {0, 0, 3, 5}, 3);
        src.fill_random(11);
        GuardedPlane dst(16, 3, 16);
        const std::vector<uint8_t> args = args_now();
        const size_t first_sent = quon.sent().size();

        ASSERT_EQ(apply(src.origin(), dst.origin(), 3, 16, src_stride, 16, positions.data(), phases.data()), 1);

        ASSERT_EQ(quon.sent().size(), first_sent + 2);
        const SentBlock &record = quon.sent()[first_sent];
        EXPECT_EQ(record.tag, 1);
        EXPECT_EQ(be32(&record.buffer[0]), 64);
        EXPECT_EQ(be32(&record.buffer[4]), 32);
        for (int g = 0; g < 16; ++g) {
            EXPECT_EQ(record.buffer[16 + g], g + 2) << g;
            EXPECT_TRUE(std::equal(&record.buffer[32 + 16 * g], &record.buffer[48 + 16 * g],
                                   &args[8 + 16 * phases[g]]))
                << "slot " << g;
        }
        EXPECT_EQ(record.rows, RecordingDouble::kPoison); // a record block's words are not written

        const SentBlock &data = quon.sent()[first_sent + 1];
        EXPECT_EQ(data.tag, 2);
        EXPECT_EQ(data.rows, 3);
        EXPECT_EQ(data.width, 16);
        EXPECT_EQ(data.first, 0);
        EXPECT_EQ(data.pitch, 64);
        EXPECT_EQ(data.reserved, RecordingDouble::kPoison);
        for (int i = 0; i < 3; ++i)
            EXPECT_TRUE(std::equal(&data.buffer[64 * i], &data.buffer[64 * i + 24], src.at(i, -3))) << "row " << i;

        EXPECT_EQ(dst.area(), hscale_reference::resample_rows(src.origin(), src_stride, 3, 16, positions.data(),
                                                              phases.data(), 4, taps.data()));
        EXPECT_TRUE(dst.untouched_outside_area());
    }
}

// How an area is cut into batches of columns and blocks of rows, what each block's
// words say, and that the results land where the counters put them.
TEST_F(HscaleHost, BatchesAndBlocksCoverTheArea)
{
    struct Block {
        int32_t tag, rows, width, first;
    };
    struct Case {
        const char *name;
        int height, out_width;
        std::vector<Block> blocks;
    };
    const Case cases[] = {
        {"height 70", 70, 16, {{1, 0, 0, 0}, {2, 32, 16, 0}, {2, 32, 16, 0}, {2, 6, 16, 0}}},
        {"height 0", 0, 20, {{1, 0, 0, 0}, {2, 0, 16, 0}, {1, 0, 0, 0}, {2, 0, 4, 16}}},
        {"output width 20", 5, 20, {{1, 0, 0, 0}, {2, 5, 16, 0}, {1, 0, 0, 0}, {2, 5, 4, 16}}},
        {"output width 33", 33, 33,
         {{1, 0, 0, 0}, {2, 32, 16, 0}, {2, 1, 16, 0}, {1, 0, 0, 0}, {2, 32, 16, 16}, {2, 1, 16, 16},
          {1, 0, 0, 0}, {2, 32, 1, 32}, {2, 1, 1, 32}}},
        {"output width 0", 9, 0, {}},
        {"output width -3", 9, -3, {}},
    };
    const std::vector<int16_t> taps = scale_cases::filter(2);
    use_filter(2, taps);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const int w = std::max(c.out_width, 0);
        const scale_cases::Map map = scale_cases::scale_map(std::max(w, 1), 24);
        const int h = std::max(c.height, 1); // planes of at least one pixel; empty calls write none
        GuardedPlane src(24, h, 40, read_margins(0, 24, map.positions, 2), 0);
        src.fill_random(5);
        GuardedPlane dst(std::max(w, 1), h, 36);
        const size_t first_sent = quon.sent().size();
        const int stops = quon.stop_count();

        ASSERT_EQ(apply(src.origin(), dst.origin(), c.height, c.out_width, 40, 36, map.positions.data(),
                        map.phases.data()),
                  1);

        EXPECT_EQ(quon.stop_count(), stops + 1);
        ASSERT_EQ(quon.sent().size(), first_sent + c.blocks.size());
        for (size_t b = 0; b < c.blocks.size(); ++b) {
            const SentBlock &s = quon.sent()[first_sent + b];
            EXPECT_EQ(s.tag, c.blocks[b].tag) << "block " << b;
            if (s.tag == 2) {
                EXPECT_EQ(s.rows, c.blocks[b].rows) << "block " << b;
                EXPECT_EQ(s.width, c.blocks[b].width) << "block " << b;
                EXPECT_EQ(s.first, c.blocks[b].first) << "block " << b;
                EXPECT_EQ(s.pitch, 64) << "block " << b;
            }
        }
        if (w == 0 || c.height == 0)
            EXPECT_TRUE(dst.untouched());
        else
            EXPECT_EQ(dst.area(), hscale_reference::resample_rows(src.origin(), 40, c.height, w, map.positions.data(),
                                                                  map.phases.data(), 2, taps.data()));
        EXPECT_TRUE(dst.untouched_outside_area());
        EXPECT_TRUE(src.untouched());
    }
    EXPECT_TRUE(quon.buffers_fenced());
}

// The order of the exchange: a returned record block is freed and refilled at once,
// and once every batch is out a free block is passed on unchanged until the last
// results are back.
TEST_F(HscaleHost, ExchangeOrder)
{
    const std::vector<int16_t> taps = scale_cases::filter(2);
    use_filter(2, taps);
    const scale_cases::Map map = scale_cases::scale_map(20, 20);
    GuardedPlane src(20, 5, 40, read_margins(0, 20, map.positions, 2), 0);
    GuardedPlane dst(20, 5, 20);
    ASSERT_EQ(apply(src.origin(), dst.origin(), 5, 20, 40, 20, map.positions.data(), map.phases.data()), 1);
    EXPECT_EQ(quon.protocol(), "test start send1 send2 send1 send2 send0 stop");
}

// Every residue of source and destination mod 8, with strides of both phases: the
// rows are read only over their batches' aligned spans and written only over the
// area, whatever copy the alignment selects.
TEST_F(HscaleHost, EveryAlignmentResamplesExactly)
{
    const std::vector<int16_t> taps = scale_cases::filter(4);
    use_filter(4, taps);
    const scale_cases::Map map = scale_cases::scale_map(37, 29);
    const int height = 35;
    for (int src_stride : {44, 48})
        for (int dst_stride : {52, 56})
            for (int sr = 0; sr < 8; ++sr)
                for (int dr = 0; dr < 8; ++dr) {
                    SCOPED_TRACE(testing::Message() << "source " << sr << " mod 8, stride " << src_stride
                                                    << "; destination " << dr << " mod 8, stride " << dst_stride);
                    const Margins m = read_margins(sr, 29, map.positions, 4);
                    for (Exact exact : {Exact::start, Exact::end}) {
                        GuardedPlane src(29, height, src_stride, m, sr, exact);
                        src.fill_random(uint32_t(sr * 8 + dr));
                        GuardedPlane dst(37, height, dst_stride, {}, dr, exact);
                        ASSERT_EQ(apply(src.origin(), dst.origin(), height, 37, src_stride, dst_stride,
                                        map.positions.data(), map.phases.data()),
                                  1);
                        ASSERT_EQ(dst.area(),
                                  hscale_reference::resample_rows(src.origin(), src_stride, height, 37,
                                                                  map.positions.data(), map.phases.data(), 4,
                                                                  taps.data()));
                        ASSERT_TRUE(dst.untouched_outside_area());
                    }
                }
}

// The coprocessor side may hold blocks for a while: the fill side runs ahead and the
// read-back still places every block by its counters.
TEST_F(HscaleHost, BlocksHeldBusyStillLandInOrder)
{
    const std::vector<int16_t> taps = scale_cases::filter(8);
    use_filter(8, taps);
    quon.set_busy(200us);
    const scale_cases::Map map = scale_cases::scale_map(40, 90); // downscaling
    GuardedPlane src(90, 40, 128, read_margins(0, 90, map.positions, 8), 0);
    src.fill_random(3);
    GuardedPlane dst(40, 40, 40);
    ASSERT_EQ(apply(src.origin(), dst.origin(), 40, 40, 128, 40, map.positions.data(), map.phases.data()), 1);
    EXPECT_EQ(dst.area(), hscale_reference::resample_rows(src.origin(), 128, 40, 40, map.positions.data(),
                                                          map.phases.data(), 8, taps.data()));
    EXPECT_TRUE(quon.errors().empty());
}

TEST_F(HscaleHost, FailedStartWritesNothing)
{
    const std::vector<int16_t> taps = scale_cases::filter(2);
    use_filter(2, taps);
    quon.fail_start(true);
    const scale_cases::Map map = scale_cases::scale_map(16, 16);
    GuardedPlane src(16, 4, 32, {0, 0, 8, 8});
    GuardedPlane dst(16, 4, 16);
    EXPECT_EQ(apply(src.origin(), dst.origin(), 4, 16, 32, 16, map.positions.data(), map.phases.data()), 0);
    EXPECT_EQ(quon.stop_count(), 0);
    EXPECT_TRUE(quon.sent().empty());
    EXPECT_TRUE(dst.untouched());
}

// ---------------------------------------------------------------------------
// Spans beyond one buffer row

TEST_F(HscaleHost, SpanLimitMessageAndPlacement)
{
    struct Case {
        const char *name;
        int tap_count, src_residue, first, step;
        int span;            // as computed, after rounding up
        const char *message; // on standard output
    };
    const Case cases[] = {
        // Steps of 4 with 4 taps: 60 + 4 + remainder; remainder 0 only passes.
        {"span 64 passes", 4, 0, 1, 4, 64, ""},
        {"span 65 is raised to 72", 4, 1, 1, 4, 72, "HSCALE ERROR 72 > 64\n"},
        {"remainder 7", 4, 7, 1, 4, 72, "HSCALE ERROR 72 > 64\n"},
        // 9 taps: the batch starts 3 before the position and the span counts 9.
        {"tap count 9", 9, 3, 3, 1, 32, ""},
        {"tap count 9, steps of 4", 9, 3, 3, 4, 72, "HSCALE ERROR 72 > 64\n"},
        {"steps of 8", 2, 0, 0, 8, 128, "HSCALE ERROR 128 > 64\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<int16_t> taps(32 * static_cast<size_t>(c.tap_count), 0x1000);
        use_filter(c.tap_count, taps);
        std::vector<int16_t> positions(16);
        for (int g = 0; g < 16; ++g)
            positions[g] = static_cast<int16_t>(c.first + c.step * g);
        const std::vector<uint8_t> phases(16, 0);
        const int start = c.first - c.tap_count / 2 + 1;
        const int a = (c.src_residue + start) % 8;
        ASSERT_EQ((positions[15] - positions[0] + c.tap_count + a + 7) / 8 * 8, c.span) << "case arithmetic";

        // 32 rows fill the block: a row of more than 64 bytes would run past the
        // buffer's end into its guard page. Only [A, A + 64) of each row is readable.
        const int placed = std::min(c.span, 64);
        GuardedPlane src(16, 32, 136, {0, 0, a - start, std::max(0, start - a + placed - 16)}, c.src_residue);
        src.fill_random(7);
        GuardedPlane dst(16, 32, 16);
        const size_t first_sent = quon.sent().size();

        testing::internal::CaptureStdout();
        const int result = apply(src.origin(), dst.origin(), 32, 16, 136, 16, positions.data(), phases.data());
        EXPECT_EQ(testing::internal::GetCapturedStdout(), c.message);
        ASSERT_EQ(result, 1);

        ASSERT_EQ(quon.sent().size(), first_sent + 2);
        const SentBlock &data = quon.sent()[first_sent + 1];
        for (int i = 0; i < 32; ++i)
            ASSERT_TRUE(std::equal(&data.buffer[64 * i], &data.buffer[64 * i + placed], src.at(i, start - a)))
                << "row " << i;
        EXPECT_TRUE(dst.untouched_outside_area());
        EXPECT_TRUE(quon.buffers_fenced());
    }
}

// Positions that run backwards within a batch are outside the caller's contract;
// nothing is placed for them and nothing outside the area or the buffers is touched.
TEST_F(HscaleHost, BackwardPositionsPlaceNothing)
{
    const std::vector<int16_t> taps = scale_cases::filter(4);
    use_filter(4, taps);
    std::vector<int16_t> positions(20);
    for (int g = 0; g < 20; ++g)
        positions[g] = static_cast<int16_t>(300 - 19 * g);
    const std::vector<uint8_t> phases(20, 3);
    GuardedPlane src(8, 40, 8); // never read
    GuardedPlane dst(20, 40, 24);
    quon.set_buffer_fill(0x99);
    testing::internal::CaptureStdout();
    EXPECT_EQ(apply(src.origin(), dst.origin(), 40, 20, 8, 24, positions.data(), phases.data()), 1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    // The first data block goes out in a buffer nothing has been written to yet.
    const SentBlock *data = sent_with(2).at(0);
    EXPECT_TRUE(std::all_of(data->buffer.begin(), data->buffer.end(), [](uint8_t b) { return b == 0x99; }));
    EXPECT_TRUE(dst.untouched_outside_area());
    EXPECT_TRUE(quon.buffers_fenced());
}

} // namespace
