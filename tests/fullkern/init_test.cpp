// fullkern's init: the 72-byte argument record as quon_start receives it, the image
// chosen, and the refusals.
#include "fullkern_double.h"
#include "fullkern_records.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace fullkern_test {
namespace {

// The layouts as the module and its images name them: the numbers here are the
// records' own, checked byte by byte below.
static_assert(FULLKERN_ARGS_BYTES == 72 && FULLKERN_ARGS_RECIP == 0 && FULLKERN_ARGS_OFFSET == 2 &&
              FULLKERN_ARGS_SIZE == 4 && FULLKERN_ARGS_COEF == 8);
static_assert(FULLKERN_ROW_BYTES == 64 && FULLKERN_BUFFER_ROWS == 32);

int be16(const std::vector<uint8_t> &args, int at) { return static_cast<int16_t>(args[at] << 8 | args[at + 1]); }

int be32(const std::vector<uint8_t> &args, int at)
{
    return static_cast<int>(uint32_t{args[at]} << 24 | uint32_t{args[at + 1]} << 16 | uint32_t{args[at + 2]} << 8 |
                            args[at + 3]);
}

// The record of the last init, as the next apply hands it to quon_start (an area of
// height 0 starts and stops an exchange and moves nothing).
std::vector<uint8_t> args_sent(Fullkern &fk)
{
    const size_t before = fk.quon.starts().size();
    EXPECT_EQ(fk.apply(nullptr, nullptr, 0, 0, 0, 0), 1);
    EXPECT_EQ(fk.quon.starts().size(), before + 1);
    const auto &start = fk.quon.starts().back();
    EXPECT_EQ(start.args_len, 72);
    return start.args;
}

TEST(FullkernInit, RecipFromScale)
{
    struct Case {
        int scale;
        int recip;
    };
    const Case cases[] = {
        {-1, -32767}, {0, 0},      {1, 32767},     {2, 16384},  {3, 10922},      {9, 3640},       {25, 1310},
        {-3, -10922}, {40000, 0},  {-40000, 0},    {32768, 1},  {-32768, -1},    {-2, -16384},    {2147483647, 0},
    };
    Fullkern fk;
    const int16_t kernel[9] = {};
    for (const Case &c : cases) {
        ASSERT_NE(fk.init(kernel, 1, c.scale, 0), nullptr);
        EXPECT_EQ(be16(args_sent(fk), 0), c.recip) << "scale " << c.scale;
    }
}

TEST(FullkernInit, RecordLayoutAndImage)
{
    struct Case {
        int half;
        int offset;
        int stored_offset;
        const char *image;
    };
    const Case cases[] = {
        {1, 17, 17, "fullkern3x3"},
        {2, -5, -5, "fullkern5x5"},
        {1, 0x12345, 0x2345, "fullkern3x3"},
        {2, 0x18000, -0x8000, "fullkern5x5"},
    };
    Fullkern fk;
    for (const Case &c : cases) {
        const int side = 2 * c.half + 1;
        std::vector<int16_t> kernel;
        for (int i = 0; i < side * side; ++i)
            kernel.push_back(static_cast<int16_t>(i % 3 == 0 ? -1000 * i - 7 : 300 * i + 1));
        ASSERT_NE(fk.init(kernel.data(), c.half, 4, c.offset), nullptr);
        const auto args = args_sent(fk);
        EXPECT_EQ(be16(args, 0), 8192);
        EXPECT_EQ(be16(args, 2), c.stored_offset);
        EXPECT_EQ(be32(args, 4), side);
        for (int i = 0; i < side * side; ++i)
            EXPECT_EQ(be16(args, 8 + 2 * i), kernel[i]) << "coefficient " << i;
        EXPECT_EQ(fk.quon.starts().back().image, fk.module.sym<const unsigned char>(c.image));
    }
}

// Slots past the kernel keep what they held: zero after loading, then whatever a
// 5x5 kernel left there; all 72 bytes still go to quon_start.
TEST(FullkernInit, SlotsBeyondTheKernelKeepTheirValues)
{
    Fullkern fk;
    int16_t big[25];
    for (int i = 0; i < 25; ++i)
        big[i] = static_cast<int16_t>(0x0101 * (i + 1));
    const int16_t small[9] = {-1, -2, -3, -4, -5, -6, -7, -8, -9};

    ASSERT_NE(fk.init(small, 1, 1, 0), nullptr);
    auto args = args_sent(fk);
    for (int slot = 9; slot < 32; ++slot)
        EXPECT_EQ(be16(args, 8 + 2 * slot), 0) << "slot " << slot << " after loading";

    ASSERT_NE(fk.init(big, 2, 1, 0), nullptr);
    ASSERT_NE(fk.init(small, 1, 1, 0), nullptr);
    args = args_sent(fk);
    ASSERT_EQ(args.size(), 72u);
    for (int slot = 0; slot < 9; ++slot)
        EXPECT_EQ(be16(args, 8 + 2 * slot), small[slot]) << "slot " << slot;
    for (int slot = 9; slot < 25; ++slot)
        EXPECT_EQ(be16(args, 8 + 2 * slot), big[slot]) << "slot " << slot;
    for (int slot = 25; slot < 32; ++slot)
        EXPECT_EQ(be16(args, 8 + 2 * slot), 0) << "slot " << slot;
}

// A refused half-size returns null and changes nothing: the record and the image of
// the last good init still go to quon_start. The library stays bound.
TEST(FullkernInit, RefusesHalfSizesOtherThanOneAndTwo)
{
    Fullkern fk;
    const int16_t kernel[25] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24, 25};
    const int16_t other[25] = {};
    ASSERT_NE(fk.init(kernel, 2, 3, 9), nullptr);
    const auto good = args_sent(fk);
    for (int half : {0, 3, -1, 4}) {
        EXPECT_EQ(fk.init(other, half, 7, 100), nullptr) << "half " << half;
        EXPECT_EQ(args_sent(fk), good) << "half " << half;
        EXPECT_EQ(fk.quon.starts().back().image, fk.module.sym<const unsigned char>("fullkern5x5"));
    }
    EXPECT_EQ(*fk.module.sym<int>("inited"), 1);
}

// A coprocessor that reports itself unusable: null, and nothing stored.
TEST(FullkernInit, UnusableCoprocessorGivesNullAndStoresNothing)
{
    Fullkern fk;
    const int16_t kernel[9] = {1, 1, 1, 1, 1, 1, 1, 1, 1};
    const int16_t other[25] = {5};
    ASSERT_NE(fk.init(kernel, 1, 9, 1), nullptr);
    const auto good = args_sent(fk);
    fk.quon.set_test_result(0);
    EXPECT_EQ(fk.init(other, 2, 2, 50), nullptr);
    fk.quon.set_test_result(1);
    EXPECT_EQ(args_sent(fk), good);
    EXPECT_EQ(fk.quon.starts().back().image, fk.module.sym<const unsigned char>("fullkern3x3"));
}

TEST(FullkernInit, ImagesHaveTheirSizes)
{
    Fullkern fk;
    struct Case {
        const char *name;
        int words;
    };
    for (const Case &c : {Case{"fullkern3x3", 169}, Case{"fullkern5x5", 463}}) {
        const auto *image = fk.module.sym<const unsigned char>(c.name);
        const auto word = [&](int i) {
            return uint32_t{image[4 * i]} << 24 | uint32_t{image[4 * i + 1]} << 16 | uint32_t{image[4 * i + 2]} << 8 |
                   image[4 * i + 3];
        };
        EXPECT_EQ(word(0), 0x2000u) << c.name;
        EXPECT_EQ(word(1), 0x2000u) << c.name;
        EXPECT_EQ(word(2), static_cast<uint32_t>(c.words)) << c.name;
        EXPECT_EQ(word(3), 0u) << c.name;
        EXPECT_EQ(word(4 + c.words - 4), 0x1000ffffu) << c.name;
        EXPECT_EQ(word(4 + c.words - 1), 0x0000000du) << c.name;
    }
}

} // namespace
} // namespace fullkern_test
