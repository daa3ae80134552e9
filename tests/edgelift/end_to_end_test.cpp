// edgelift through the stand-in coprocessor: the combined plane equals the reference
// bit for bit, for thresholds, amounts of both signs and clamping at both ends.
#include "image_ops_entries.h"
#include "edgelift_reference.h"
#include "guarded_memory.h"
#include "recording_double.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

using namespace test_support;

namespace {


struct combine_case {
    const char *name;
    int amount, threshold;
    int width, height, src_residue, dst_residue;
    int spread; // how far the blurred plane lies from the original
};

void PrintTo(const combine_case &c, std::ostream *os) { *os << c.name; }

class EdgeliftEndToEnd : public ::testing::TestWithParam<combine_case> {};

TEST_P(EdgeliftEndToEnd, EveryPixelMatchesTheReference)
{
    const combine_case &c = GetParam();
    LoadedModule module(EDGELIFT_SO);
    auto *apply = reinterpret_cast<edgelift_apply_fn *>(module.sym<edgelift_init_fn>("init")(c.amount, c.threshold));
    ASSERT_NE(apply, nullptr) << "the stand-in did not bind";

    // Each stride is the width plus padding, rounded down to a multiple of 4, so rows carry slack
    // past the width; for width 150 that gives 160 for the source and 168 for the destination.
    const int src_stride = (c.width + 11) & ~3, dst_stride = (c.width + 19) & ~3;
    GuardedPlane src(c.width, c.height, src_stride, Margins{}, c.src_residue);
    GuardedPlane dst(c.width, c.height, dst_stride, Margins{}, c.dst_residue);
    // The seed comes from the amount and threshold, so each case is reproducible. One generator
    // feeds both fills, so the source must be filled before the destination.
    std::mt19937 rng(uint32_t(c.amount * 7 + c.threshold));
    src.fill([&](int, int) { return uint8_t(rng()); });
    std::uniform_int_distribution<int> offset(-c.spread, c.spread);
    // The destination starts as the source plus a random offset within ±spread, clamped to 0..255.
    // With spread 255 the differences cover the whole range, which drives the clamps at both ends.
    dst.fill([&](int r, int x) {
        const int blurred = src(r, x) + offset(rng);
        return uint8_t(blurred < 0 ? 0 : blurred > 255 ? 255 : blurred);
    });
    // This is a snapshot of the prior destination values, taken because apply overwrites them. It
    // is indexed as packed rows of c.width bytes.
    const std::vector<uint8_t> blurred = dst.area();

    // The result of 1 is checked before any pixel is compared.
    ASSERT_EQ(apply(src.origin(), dst.origin(), c.width, c.height, src_stride, dst_stride), 1);
    const int amount4096 = edgelift_reference::stored_amount(c.amount);
    for (int r = 0; r < c.height; ++r)
        for (int x = 0; x < c.width; ++x)
            ASSERT_EQ(dst(r, x), edgelift_reference::combine(src(r, x), blurred[size_t(r) * c.width + x], amount4096,
                                                             c.threshold))
                << r << "," << x;
    // Bytes outside the destination area must stay as they were, and the source must not be
    // touched at all.
    EXPECT_TRUE(dst.untouched_outside_area());
    EXPECT_TRUE(src.untouched());
}

INSTANTIATE_TEST_SUITE_P(
    Edgelift, EdgeliftEndToEnd,
    ::testing::Values(combine_case{"threshold_0", 100, 0, 150, 37, 0, 0, 40},
                      combine_case{"threshold_3", 100, 3, 150, 37, 1, 1, 6},
                      combine_case{"threshold_255_keeps_the_original", 300, 255, 61, 20, 2, 3, 255},
                      combine_case{"amount_below_100", 40, 2, 121, 18, 3, 3, 30},
                      combine_case{"amount_above_100_clamps_both_ends", 700, 0, 200, 33, 0, 2, 255},
                      combine_case{"negative_amount_softens", -50, 1, 97, 16, 2, 2, 50},
                      combine_case{"strongest_negative_amount", -800, 0, 70, 9, 1, 0, 255}),
    [](const auto &info) { return std::string(info.param.name); });

} // namespace
