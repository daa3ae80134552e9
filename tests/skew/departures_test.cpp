// Where skew mends its contract: row tables the scan cannot follow are refused before
// anything happens, every row's results and pads reach that row's own destination row
// whatever blocks are still out, and a block carries its last pixel's own byte.
#include "skew_host_fixture.h"

#include <gtest/gtest.h>

#include <chrono>
#include <climits>
#include <string>
#include <vector>

using namespace skew_test;

namespace {

struct refused_case {
    std::string name;
    int src_width;
    std::vector<int32_t> length;
};

void PrintTo(const refused_case &c, std::ostream *os)
{
    *os << c.name;
}

const refused_case refused[] = {
    {"NegativeLengthInTheLastRow", 100, {25600, 25600, -1}},
    {"NegativeLengthFirst", 100, {INT32_MIN, 25600}},
    // An advance of 8 does not fit the phase byte's three bits; a step just above 7
    // can already produce one.
    {"StepOfEight", 100, {25600, 100 * 32}},
    {"StepJustAboveSeven", 700, {700 * 256 / 7 - 1}},
    // source width x 256 must fit 32 bits.
    {"SourceWidthTooLarge", INT32_MAX / 256 + 1, {INT32_MAX}},
    {"SourceWidthNegative", -4, {25600}},
};

class SkewRefused : public SkewHost, public ::testing::WithParamInterface<refused_case> {};

TEST_P(SkewRefused, ReturnsZeroBeforeAnythingHappens)
{
    const refused_case &c = GetParam();
    const int rows = static_cast<int>(c.length.size());
    // Nothing may be read or written, so the planes need not match the widths given.
    test_support::GuardedPlane source(100, rows, 120, test_support::Margins{0, 0, 8, 8});
    source.fill_random(1);
    test_support::GuardedPlane destination(60, rows, 64);
    destination.fill([](int r, int x) { return static_cast<uint8_t>(r + x); });
    const std::vector<int32_t> start(c.length.size(), 0);
    EXPECT_EQ(apply(source.origin(), destination.origin(), rows, c.src_width, 60, 120, 64, start.data(),
                    c.length.data()),
              0);
    EXPECT_EQ(quon.protocol(), "test"); // only init's quon_test
    EXPECT_TRUE(destination.untouched());
}

INSTANTIATE_TEST_SUITE_P(Skew, SkewRefused, ::testing::ValuesIn(refused),
                         [](const auto &info) { return info.param.name; });

} // namespace

namespace {

TEST_F(SkewHost, StepOfExactlySevenIsAccepted)
{
    area_layout s;
    s.src_width = 700;
    s.dst_width = 120;
    s.start = {0};
    s.length = {700 * 256 / 7};
    ASSERT_EQ(run(s), 1);
    check_blocks(s);
    check_destination(s);
}

// Rows that end at once (length 0, nothing computed, no destination width left) right
// after a row whose blocks are still out: each row's pads land in that row.
area_layout rows_after_a_long_row()
{
    area_layout s;
    s.rows = 6;
    s.src_width = 1500;
    s.dst_width = 1500;
    s.start = {0, 0, -(1 << 30), 256 * 3000, 0, 777};
    s.length = {1500 * 256, 0, 1500 * 256, 1500 * 256, 0, 1500 * 256};
    return s;
}

TEST_F(SkewHost, EmptyRowAfterAMultiBlockRowPadsItsOwnRow)
{
    const area_layout s = rows_after_a_long_row();
    ASSERT_EQ(run(s), 1);
    check_blocks(s);
    check_destination(s);
}

TEST_F(SkewHost, EmptyRowAfterAMultiBlockRowPadsItsOwnRowWhileBlocksAreBusy)
{
    quon.set_busy(std::chrono::milliseconds(2));
    const area_layout s = rows_after_a_long_row();
    ASSERT_EQ(run(s), 1);
    check_blocks(s);
    check_destination(s);
}

// A block that stops inside its row carries the byte at its last pixel's base pointer,
// which a 4-tap pixel weighs; the guard page after the source row shows that nothing
// past the caller's margin is read.
TEST_F(SkewHost, BlockCarriesItsLastPixelsOwnByte)
{
    area_layout s;
    s.src_width = 1200;
    s.dst_width = 1000;
    s.start = {0};
    s.length = {1200 * 256};
    s.src_exact = test_support::Exact::end;
    ASSERT_EQ(run(s), 1);
    const auto &sent = quon.sent();
    ASSERT_GE(sent.size(), 2u);
    const auto &plan = plans[0];
    const skew_reference::block_plan &b = plan.blocks[0];
    ASSERT_FALSE(b.ends_row);
    const uint8_t *first_pixel = src->at(0, 0);
    const uintptr_t window = reinterpret_cast<uintptr_t>(first_pixel + b.start_base - 3);
    const uint8_t *from = reinterpret_cast<const uint8_t *>(window & ~uintptr_t{7});
    const int64_t last_base = plan.pixels[b.count - 1].base;
    EXPECT_EQ(last_base, b.stop_base);
    EXPECT_EQ(sent[0].buffer[1024 + (first_pixel + last_base - from)], first_pixel[last_base]);
    check_blocks(s);
}

} // namespace
