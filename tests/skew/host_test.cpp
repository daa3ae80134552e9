// apply against the recording double: every block's words, header, phase bytes and
// source bytes against the reference scan, source rows guarded exactly at the
// caller's readable margins, and every destination row's results and pads.
#include "skew_host_fixture.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <tuple>
#include <vector>

using namespace skew_test;
using test_support::Exact;
using test_support::SentBlock;

namespace {

using reference_rows = std::vector<skew_reference::row_plan>;

// The layout is what run is given, and about gets the blocks the double recorded together with the
// reference plan of each row.
struct host_case {
    std::string name;
    area_layout layout;
    // What the case is about, beyond the checks every case gets.
    std::function<void(const std::vector<SentBlock> &, const reference_rows &)> about;
};

void PrintTo(const host_case &c, std::ostream *os)
{
    *os << c.name;
}

// Sets only the fields of a one-row area and leaves every other field of area_layout at its
// default.
area_layout one_row(int src_width, int dst_width, int32_t start, int32_t length, int dst_residue = 0)
{
    area_layout s;
    s.src_width = src_width;
    s.dst_width = dst_width;
    s.start = {start};
    s.length = {length};
    s.dst_residue = dst_residue;
    return s;
}

// Widths and tags are turned into plain vectors so that a whole block sequence is compared in a
// single expectation.
std::vector<int> widths(const std::vector<SentBlock> &sent)
{
    std::vector<int> w;
    for (const SentBlock &s : sent)
        w.push_back(s.width);
    return w;
}

std::vector<int> tags(const std::vector<SentBlock> &sent)
{
    std::vector<int> t;
    for (const SentBlock &s : sent)
        t.push_back(s.tag);
    return t;
}

const host_case cases[] = {
    {"StepOneFromStartZero", one_row(100, 200, 0, 100 * 256),
     [](const std::vector<SentBlock> &sent, const reference_rows &plans) {
         // Pixels 0 to 100 in one last block; base pointers first pixel + 2 + x, phase 0.
         ASSERT_EQ(sent.size(), 1u);
         EXPECT_EQ(sent[0].width, 101);
         // Tag 3 marks a row's last block; the longer cases below send 2 for each earlier block of
         // the same row.
         EXPECT_EQ(sent[0].tag, 3);
         // The header's first big-endian word is 128 for a width of 101, and elsewhere 512 for 512
         // and 288 for 276: in each of these cases it is the width rounded up to a multiple of 32.
         EXPECT_EQ(be32(&sent[0].buffer[0]), 128u);
         // The phase bytes start at offset 8, one per pixel; the top three bits are the advance
         // from the previous pixel, and the low bits are the phase.
         EXPECT_EQ(sent[0].buffer[8], 0x00);
         for (int i = 1; i < 101; ++i)
             ASSERT_EQ(sent[0].buffer[8 + i], 0x20) << i; // advance 1, phase 0
         // At step one the base rises by one per pixel, so pixel 100 sits at 2 + 100 = 102, which
         // is the plan's limit.
         EXPECT_EQ(plans[0].pixels[0].base, 2);
         EXPECT_EQ(plans[0].pixels[100].base, plans[0].limit);
     }},
    {"StepOneFromStart128", one_row(100, 200, 128, 100 * 256),
     [](const std::vector<SentBlock> &sent, const reference_rows &plans) {
         // Start value 1.5: pixel 0 at base pointer first pixel + 1, phase 16, no left pad.
         ASSERT_EQ(sent.size(), 1u);
         // first is the index of the first computed destination pixel; 0 here means the row has no
         // left pad.
         EXPECT_EQ(sent[0].first, 0);
         EXPECT_EQ(sent[0].buffer[8], 16);
         EXPECT_EQ(plans[0].pixels[0].base, 1);
     }},
    {"StepOneFromStart1024", one_row(100, 200, 1024, 100 * 256),
     [](const std::vector<SentBlock> &sent, const reference_rows &plans) {
         // Start value -2: pixels 0 and 1 are pad, pixel 2 at the first pixel, phase 0.
         ASSERT_EQ(sent.size(), 1u);
         // The block starts after the two pad pixels, so first equals the plan's left_pad.
         EXPECT_EQ(sent[0].first, 2);
         EXPECT_EQ(sent[0].buffer[8], 0);
         EXPECT_EQ(plans[0].pixels[0].base, 0);
         EXPECT_EQ(plans[0].left_pad, 2);
     }},
    {"StepTwo", one_row(300, 200, 0, 300 * 128),
     [](const std::vector<SentBlock> &sent, const reference_rows &) {
         ASSERT_EQ(sent.size(), 1u);
         // A length of half the full source gives step two: 300 × 256 / (300 × 128) = 2, so every
         // pixel after the first advances by 2.
         for (int i = 1; i < sent[0].width; ++i)
             ASSERT_EQ(sent[0].buffer[8 + i] >> 5, 2) << i;
     }},
    {"StepOneLongRowsEndBlocksByTheWindow", one_row(2000, 2000, 0, 2000 * 256),
     [](const std::vector<SentBlock> &sent, const reference_rows &) {
         ASSERT_GE(sent.size(), 4u);
         // Here the window ends the blocks before 512 pixels are reached: the first block has 509
         // pixels and each later block but the last has 508.
         EXPECT_EQ(sent[0].width, 509);
         for (size_t i = 1; i + 1 < sent.size(); ++i)
             EXPECT_EQ(sent[i].width, 508) << i;
         EXPECT_EQ(tags(sent), (std::vector<int>{2, 2, 2, 3}));
     }},
    {"StepHalfFillsBlocksOf512", one_row(700, 1300, 0, 700 * 512),
     [](const std::vector<SentBlock> &sent, const reference_rows &) {
         // At step half, 700 source pixels would give 1400 destination pixels, but the destination
         // has only 1300, sent as 512 + 512 + 276.
         EXPECT_EQ(widths(sent), (std::vector<int>{512, 512, 276}));
         EXPECT_EQ(tags(sent), (std::vector<int>{2, 2, 3}));
         EXPECT_EQ(be32(&sent[1].buffer[0]), 512u);
         EXPECT_EQ(be32(&sent[2].buffer[0]), 288u);
     }},
    {"StepHalfRowEndsAtTheLimit", one_row(700, 2000, 0, 700 * 512),
     [](const std::vector<SentBlock> &sent, const reference_rows &plans) {
         // The destination of 2000 pixels reaches further than the 1400 pixels the source covers,
         // so the row runs past the limit, yet the blocks still end with tag 3.
         EXPECT_EQ(tags(sent), (std::vector<int>{2, 2, 3}));
         EXPECT_TRUE(plans[0].ran_past_limit);
     }},
    {"LastPixelAtTheLimitWhenTheDestinationEnds", one_row(100, 202, 0, 100 * 512),
     [](const std::vector<SentBlock> &sent, const reference_rows &plans) {
         ASSERT_EQ(sent.size(), 1u);
         EXPECT_EQ(plans[0].pixels.back().base, plans[0].limit);
         EXPECT_FALSE(plans[0].ran_past_limit);
     }},
    {"ThreePixelsAtDestinationPhaseSix", one_row(100, 3, 300, 100 * 256, 6),
     [](const std::vector<SentBlock> &sent, const reference_rows &) {
         // With residue 6 and no left pad, header byte 5 carries destination phase 6.
         ASSERT_EQ(sent.size(), 1u);
         EXPECT_EQ(sent[0].width, 3);
         EXPECT_EQ(sent[0].buffer[5], 6);
     }},
    {"StartFarRightIsAllLeftPad", one_row(100, 50, 1 << 30, 100 * 256),
     [](const std::vector<SentBlock> &sent, const reference_rows &plans) {
         // Every destination pixel lies left of the source, so all 50 are pad and no block is
         // sent.
         EXPECT_TRUE(sent.empty());
         EXPECT_EQ(plans[0].left_pad, 50);
     }},
    {"StartFarLeftComputesNothing", one_row(100, 50, -(1 << 30), 100 * 256),
     [](const std::vector<SentBlock> &sent, const reference_rows &plans) {
         // The opposite case: nothing is pad and nothing is computed, so no block is sent either.
         EXPECT_TRUE(sent.empty());
         EXPECT_EQ(plans[0].left_pad, 0);
     }},
    {"SourceWidthZeroPadsTheRow", one_row(0, 40, 500, 1000),
     [](const std::vector<SentBlock> &sent, const reference_rows &) { EXPECT_TRUE(sent.empty()); }},
    {"DestinationWidthZero", one_row(100, 0, 0, 100 * 256),
     [](const std::vector<SentBlock> &sent, const reference_rows &) { EXPECT_TRUE(sent.empty()); }},
    {"DestinationWidthNegative", one_row(100, -5, 0, 100 * 256),
     [](const std::vector<SentBlock> &sent, const reference_rows &) { EXPECT_TRUE(sent.empty()); }},
    {"ShrinkBySevenWalksTheWindow", one_row(5000, 900, -3000, 5000 * 256 / 7 + 1),
     [](const std::vector<SentBlock> &sent, const reference_rows &) {
         // The length is just over a seventh of the full source, which puts the step just below
         // the largest allowed.
         ASSERT_GE(sent.size(), 2u);
         for (const SentBlock &s : sent)
             for (int i = 1; i < s.width; ++i)
                 ASSERT_EQ(s.buffer[8 + i] >> 5, 7) << i;
     }},
    {"ManyRowsOfMixedShapes",
     [] {
         // Mixes a zero-length row, half, double and odd steps, and starts on both sides; about
         // adds nothing, so the common checks are the test.
         area_layout s;
         s.rows = 7;
         s.src_width = 600;
         s.dst_width = 700;
         s.start = {0, -40000, 256 * 650, 0, 777, 5000, -100};
         s.length = {600 * 256, 600 * 128, 600 * 256, 0, 600 * 400, 600 * 37, 600 * 256 * 3 / 2};
         return s;
     }(),
     [](const std::vector<SentBlock> &, const reference_rows &) {}},
};

// Each case runs twice: with the guard page right before the source row and right after it.
class SkewHostCases : public SkewHost, public ::testing::WithParamInterface<std::tuple<host_case, Exact>> {};

TEST_P(SkewHostCases, BlocksAndRowsAreExact)
{
    const auto &[c, exact] = GetParam();
    area_layout layout = c.layout;
    layout.src_exact = exact;
    ASSERT_EQ(run(layout), 1);
    check_blocks(layout);
    check_destination(layout);
    EXPECT_TRUE(src->untouched());
    // One start and one stop per call, however many blocks the row sends.
    EXPECT_EQ(quon.starts().size(), 1u);
    EXPECT_EQ(quon.stop_count(), 1);
    c.about(quon.sent(), plans);
}

INSTANTIATE_TEST_SUITE_P(Skew, SkewHostCases,
                         ::testing::Combine(::testing::ValuesIn(cases), ::testing::Values(Exact::start, Exact::end)),
                         [](const auto &info) {
                             return std::get<0>(info.param).name +
                                    (std::get<1>(info.param) == Exact::start ? "_GuardBefore" : "_GuardAfter");
                         });

// The header's destination phase and the read-back follow the destination address
// at every residue mod 8.
class SkewDestinationPhase : public SkewHost, public ::testing::WithParamInterface<int> {};

TEST_P(SkewDestinationPhase, ResultsComeFromTheDestinationPhase)
{
    // A length of two thirds of the full source gives step 1.5; the parameter is the destination
    // address residue mod 8.
    area_layout layout = one_row(90, 45, 700, 90 * 256 * 2 / 3, GetParam());
    ASSERT_EQ(run(layout), 1);
    ASSERT_EQ(quon.sent().size(), 1u);
    // The phase the header carries belongs to the first computed pixel, so it is the residue plus
    // first, taken mod 8.
    EXPECT_EQ(quon.sent()[0].buffer[5], (GetParam() + quon.sent()[0].first) % 8);
    check_blocks(layout);
    check_destination(layout);
}

INSTANTIATE_TEST_SUITE_P(Skew, SkewDestinationPhase, ::testing::Range(0, 8));

// Several rows whose blocks come back while the host fills the next ones: results
// and pads reach their rows with the double holding every block busy for a while.
TEST_F(SkewHost, BusyBlocksStillLandInTheirRows)
{
    // The double holds each block for 300 µs, so results come back while the host is filling the
    // next blocks.
    quon.set_busy(std::chrono::microseconds(300));
    area_layout s;
    s.rows = 5;
    s.src_width = 1200;
    s.dst_width = 1100;
    s.start = {0, 3000, -3000, 100, 0};
    s.length = {1200 * 256, 1200 * 300, 1200 * 200, 1200 * 64, 1200 * 256};
    ASSERT_EQ(run(s), 1);
    check_blocks(s);
    check_destination(s);
}

TEST_F(SkewHost, NoRowsStartsAndStopsAndWritesNothing)
{
    // Zero and negative row counts both return 1 without reading the null tables, yet each call
    // still starts and stops once after init's test.
    for (int rows : {0, -3}) {
        area_layout s = one_row(100, 200, 0, 100 * 256);
        s.rows = rows;
        make_planes(s);
        EXPECT_EQ(apply(src->origin(), dst->origin(), rows, 100, 200, src->stride(), dst_stride, nullptr, nullptr), 1);
        EXPECT_TRUE(dst->untouched());
    }
    EXPECT_EQ(quon.protocol(), "test start stop start stop");
}

// A row of length 0 is pad and its row-start entry is not read: the table ends right
// before that entry, against a guard page.
TEST_F(SkewHost, LengthZeroPadsTheRowWithoutReadingItsStart)
{
    area_layout s;
    s.rows = 3;
    s.src_width = 64;
    s.dst_width = 80;
    s.start = {0, 512, 0};
    s.length = {64 * 256, 64 * 256, 0};
    make_planes(s);
    test_support::GuardedBuffer starts(2 * sizeof(int32_t));
    std::memcpy(starts.data(), s.start.data(), 2 * sizeof(int32_t));
    ASSERT_EQ(apply(src->origin(), dst->origin(), 3, 64, 80, src->stride(), dst_stride,
                    reinterpret_cast<const int32_t *>(starts.data()), s.length.data()),
              1);
    check_blocks(s);
    check_destination(s);
    // The length-0 row is filled throughout with the byte at column -3 of its own source row, the
    // pad byte before the row.
    for (int x = 0; x < 80; ++x)
        ASSERT_EQ((*dst)(2, x), (*src)(2, -3));
    // One block for each of the two rows that have a nonzero length.
    EXPECT_EQ(quon.sent().size(), 2u);
}

TEST_F(SkewHost, NoBlockFromTheAccessLibraryWritesNothing)
{
    // start gives no block, so run returns 0 and the protocol ends at start with no stop.
    quon.fail_start(true);
    area_layout s = one_row(100, 200, 0, 100 * 256);
    EXPECT_EQ(run(s), 0);
    EXPECT_TRUE(dst->untouched());
    EXPECT_EQ(quon.protocol(), "test start"); // init asked quon_test
}

} // namespace

namespace {

// One exchange per call: the row's blocks with their tags, free blocks handed back
// unchanged while the last results are out, one stop.
TEST_F(SkewHost, ExchangeSendsTaggedBlocksThenDrains)
{
    area_layout s;
    s.rows = 2;
    s.src_width = 700;
    s.dst_width = 1100;
    s.start = {0, 0};
    s.length = {700 * 512, 0};
    ASSERT_EQ(run(s), 1);
    // Row 0 at step half fills 1100 pixels as 512 + 512 + 76 (send2 send2 send3); row 1 has length
    // 0 and sends nothing; send0 hands the free blocks back before the stop.
    EXPECT_EQ(quon.protocol(), "test start send2 send2 send3 send0 stop");
    check_blocks(s);
    check_destination(s);
}

} // namespace
