// init: the argument record it hands the image (tap count, Q14-to-Q15 lanes in the
// layouts of 2 and 4 taps), its refusals, and the image it exports.
#include "image_ops_entries.h"
#include "recording_double.h"
#include "skew_records.h"
#include "skew_reference.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

using namespace test_support;

namespace {

// The layouts as the module and its image name them: the numbers here are the
// records' own, checked byte by byte below.
static_assert(SKEW_ARGS_BYTES == 264 && SKEW_ARGS_TAP_COUNT == 0 && SKEW_ARGS_LANES == 8 && SKEW_PHASES == 32 &&
              SKEW_LANES == 4);
static_assert(SKEW_BUFFER_SOURCE_PHASE == 4 && SKEW_BUFFER_DESTINATION_PHASE == 5 && SKEW_BUFFER_HEADER_BYTES == 8 &&
              SKEW_BUFFER_SOURCE == 1024 && SKEW_MAX_BLOCK_PIXELS == 512);


constexpr int args_len = 264;

// Q14 values and their Q15 form: 1.0 saturates, everything else doubles within 16 bits.
struct conversion {
    int16_t q14;
    uint16_t q15;
};
constexpr conversion conversions[] = {
    {0x4000, 0x7fff}, {0x2000, 0x4000}, {-0x4000, 0x8000}, {0x3fff, 0x7ffe}, {-1, 0xfffe},
    {0, 0},           {0x7000, 0xe000}, {-0x8000, 0x0000}, {0x4001, 0x8002}, {123, 246},
};
constexpr int conversion_count = sizeof conversions / sizeof conversions[0];

uint16_t be16(const std::vector<uint8_t> &a, int at)
{
    return static_cast<uint16_t>(a[at] << 8 | a[at + 1]);
}

uint32_t be32(const std::vector<uint8_t> &a, int at)
{
    return uint32_t{a[at]} << 24 | uint32_t{a[at + 1]} << 16 | uint32_t{a[at + 2]} << 8 | a[at + 3];
}

class SkewInit : public ::testing::Test {
protected:
    SkewInit() : skew(SKEW_SO), init(skew.sym<skew_init_fn>("init")) { quon.inject(skew); }

    // The argument record as quon_start receives it, through an apply of no rows.
    std::vector<uint8_t> args_sent(void *entry)
    {
        auto *apply = reinterpret_cast<skew_apply_fn *>(entry);
        EXPECT_EQ(apply(nullptr, nullptr, 0, 0, 0, 0, 0, nullptr, nullptr), 1);
        EXPECT_EQ(quon.starts().back().args_len, args_len);
        EXPECT_EQ(quon.starts().back().image, skew.sym<const unsigned char>("skew"));
        return quon.starts().back().args;
    }

    // 32 phases of taps cycling through the conversion table.
    static std::vector<int16_t> taps(int tap_count, int shift)
    {
        std::vector<int16_t> t;
        for (int i = 0; i < 32 * tap_count; ++i)
            t.push_back(conversions[(i + shift) % conversion_count].q14);
        return t;
    }

    LoadedModule skew;
    RecordingDouble quon;
    skew_init_fn *init;
};

TEST_F(SkewInit, FourTapsFillEveryLaneInQ15)
{
    const auto t = taps(4, 0);
    void *entry = init(4, t.data());
    ASSERT_EQ(entry, reinterpret_cast<void *>(skew.sym<skew_apply_fn>("apply")));
    const auto args = args_sent(entry);
    ASSERT_EQ(args.size(), 264u);
    EXPECT_EQ(be32(args, 0), 4u);
    EXPECT_EQ(be32(args, 4), 0u);
    for (int p = 0; p < 32; ++p)
        for (int k = 0; k < 4; ++k)
            ASSERT_EQ(be16(args, 8 + 8 * p + 2 * k), conversions[(4 * p + k) % conversion_count].q15)
                << "phase " << p << " lane " << k;
}

TEST_F(SkewInit, TwoTapsTakeTheMiddleLanes)
{
    const auto t = taps(2, 3);
    const auto args = args_sent(init(2, t.data()));
    EXPECT_EQ(be32(args, 0), 2u);
    for (int p = 0; p < 32; ++p) {
        EXPECT_EQ(be16(args, 8 + 8 * p), 0) << p;
        EXPECT_EQ(be16(args, 8 + 8 * p + 2), conversions[(2 * p + 3) % conversion_count].q15) << p;
        EXPECT_EQ(be16(args, 8 + 8 * p + 4), conversions[(2 * p + 4) % conversion_count].q15) << p;
        EXPECT_EQ(be16(args, 8 + 8 * p + 6), 0) << p;
    }
    // The reference builds the same record.
    const auto table = skew_reference::lanes_of(2, t.data());
    for (int p = 0; p < 32; ++p)
        for (int k = 0; k < 4; ++k)
            ASSERT_EQ(be16(args, 8 + 8 * p + 2 * k), static_cast<uint16_t>(table[p][k]));
}

// Other counts are stored in word 0 and refused; the lanes keep what they held.
TEST_F(SkewInit, OtherTapCountsAreRefusedAfterWordZero)
{
    const auto t = taps(4, 5);
    void *entry = init(4, t.data());
    ASSERT_NE(entry, nullptr);
    const auto before = args_sent(entry);
    for (int count : {0, 1, 3, 5, 8, -2}) {
        EXPECT_EQ(init(count, t.data()), nullptr) << count;
        auto after = args_sent(entry);
        EXPECT_EQ(static_cast<int32_t>(be32(after, 0)), count);
        after[0] = after[1] = after[2] = 0;
        after[3] = 4;
        EXPECT_EQ(after, before) << count;
    }
}

TEST_F(SkewInit, UnusableLibraryLeavesTheRecord)
{
    const auto t = taps(2, 1);
    void *entry = init(2, t.data());
    const auto before = args_sent(entry);
    quon.set_test_result(0);
    const auto other = taps(4, 7);
    EXPECT_EQ(init(4, other.data()), nullptr);
    quon.set_test_result(1);
    EXPECT_EQ(args_sent(entry), before);
}

// The image: header 0x2000, 0x2000, 363, 0, then 363 code words ending in the trailer.
TEST_F(SkewInit, ImageHasItsStatedSizeAndFrame)
{
    const unsigned char *image = skew.sym<const unsigned char>("skew");
    const std::vector<uint8_t> bytes(image, image + 1468);
    EXPECT_EQ(be32(bytes, 0), 0x2000u);
    EXPECT_EQ(be32(bytes, 4), 0x2000u);
    EXPECT_EQ(be32(bytes, 8), 363u);
    EXPECT_EQ(be32(bytes, 12), 0u);
    EXPECT_EQ(be32(bytes, 1468 - 16), 0x1000ffffu);
    EXPECT_EQ(be32(bytes, 1468 - 12), 0u);
    EXPECT_EQ(be32(bytes, 1468 - 8), 0u);
    EXPECT_EQ(be32(bytes, 1468 - 4), 0x0000000du);
}

} // namespace
