// Skew through the stand-in coprocessor: the program image runs on the emulated core
// and every destination row must match the reference bit for bit.
#include "image_ops_entries.h"
#include "guarded_memory.h"
#include "recording_double.h"
#include "skew_reference.h"
#include "skew_taps.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

using namespace test_support;

namespace {


struct area_case {
    std::string name;
    int tap_count;
    std::vector<int16_t> (*taps)();
    int src_width, dst_width, rows;
    int src_stride_extra, dst_stride_extra; // row strides beyond width and margins
    int dst_residue;
    std::function<int32_t(int)> start, length;
};

void PrintTo(const area_case &c, std::ostream *os)
{
    *os << c.name;
}

class SkewEndToEnd : public ::testing::TestWithParam<area_case> {};

TEST_P(SkewEndToEnd, EveryRowMatchesTheReference)
{
    const area_case &c = GetParam();
    LoadedModule skew(SKEW_SO);
    const std::vector<int16_t> taps = c.taps();
    auto *apply = reinterpret_cast<skew_apply_fn *>(skew.sym<skew_init_fn>("init")(c.tap_count, taps.data()));
    ASSERT_NE(apply, nullptr) << "the stand-in did not bind";

    // Margins: the pad byte and its 8-byte word before each row; after it, the two
    // bytes past the row and what a row running past its limit may reach.
    const int src_stride = c.src_width + 21 + c.src_stride_extra;
    const int dst_stride = c.dst_width + 18 + c.dst_stride_extra;
    GuardedPlane src(c.src_width, c.rows, src_stride, Margins{0, 0, 11, 10});
    src.fill_random(static_cast<uint32_t>(c.src_width * 7 + c.rows));
    GuardedPlane dst(c.dst_width, c.rows, dst_stride, Margins{0, 0, 9, 9}, c.dst_residue);
    dst.fill([](int r, int col) { return static_cast<uint8_t>(r * 31 + col); });

    std::vector<int32_t> start(c.rows), length(c.rows);
    for (int r = 0; r < c.rows; ++r) {
        start[r] = c.start(r);
        length[r] = c.length(r);
    }
    ASSERT_EQ(apply(src.origin(), dst.origin(), c.rows, c.src_width, c.dst_width, src_stride, dst_stride,
                    start.data(), length.data()),
              1);

    const auto table = skew_reference::lanes_of(c.tap_count, taps.data());
    for (int r = 0; r < c.rows; ++r) {
        const auto want = skew_reference::expected_row(src.at(r, 0), c.src_width, c.dst_width, start[r], length[r], table);
        int mismatches = 0;
        for (int x = 0; x < c.dst_width && mismatches < 5; ++x) {
            if (dst(r, x) != want[x]) {
                ADD_FAILURE() << "row " << r << " pixel " << x << ": got " << int(dst(r, x)) << ", want "
                              << int(want[x]);
                ++mismatches;
            }
        }
        if (mismatches)
            break;
    }
    EXPECT_TRUE(dst.untouched_outside_area());
    EXPECT_TRUE(src.untouched());
}

constexpr int32_t full(int src_width) { return src_width * 256; }

const area_case cases[] = {
    // Shears: equal lengths, starts moving by a fraction of a pixel per row, on both
    // sides of the destination's left edge.
    {"ShearTwoTaps", 2, skew_test::linear_taps, 300, 340, 24, 4, 7, 3,
     [](int r) { return r * 300 - 2000; }, [](int) { return full(300); }},
    {"ShearFourTaps", 4, skew_test::cubic_taps, 300, 340, 24, 4, 7, 5,
     [](int r) { return 9000 - r * 391; }, [](int) { return full(300); }},
    {"ShearFourTapsClamped", 4, skew_test::harsh_taps, 120, 150, 9, 0, 1, 0,
     [](int r) { return r * 77; }, [](int) { return full(120); }},
    // Shear rows longer than a block: the window ends each block, and a row's later
    // blocks begin mid-run with the same phase byte.
    {"LongShearRowsFourTaps", 4, skew_test::cubic_taps, 1500, 1620, 6, 2, 5, 3,
     [](int r) { return r * 4133 - 700; }, [](int) { return full(1500); }},
    // Row scales: up (steps below 1, several 512-pixel blocks), down (steps up to 7,
    // windows ending blocks), and mixed lengths row by row.
    {"ScaleUpTwoTaps", 2, skew_test::linear_taps, 400, 1500, 6, 5, 3, 6,
     [](int r) { return r * 53; }, [](int r) { return 1400 * 256 + r * 3000; }},
    {"ScaleUpFourTaps", 4, skew_test::cubic_taps, 400, 1200, 6, 8, 0, 1,
     [](int r) { return -r * 700; }, [](int r) { return 1100 * 256 - r * 5000; }},
    // Upscaled hundreds of times: runs of 8 and more pixels share phase byte 0 (no
    // advance, phase 0), in an exchange that has seen no other phase byte yet.
    {"ScaleUpFromTwoPixelsFourTaps", 4, skew_test::cubic_taps, 2, 600, 3, 0, 0, 0,
     [](int r) { return r * 2000 - 3000; }, [](int) { return 600 * 256; }},
    {"ScaleDownTwoTaps", 2, skew_test::linear_taps, 3000, 700, 5, 1, 1, 7,
     [](int r) { return r * 100; }, [](int r) { return 3000 * 256 / (2 + r); }},
    {"ScaleDownFourTaps", 4, skew_test::cubic_taps, 3000, 900, 5, 3, 5, 2,
     [](int r) { return -r * 200; }, [](int r) { return 3000 * 256 / (7 - r) + 1; }},
    // Rows ending with the destination on a pixel standing exactly at the limit.
    {"LastPixelAtTheLimitFourTaps", 4, skew_test::harsh_taps, 100, 202, 4, 3, 1, 2,
     [](int) { return 0; }, [](int) { return 100 * 512; }},
    {"MixedRowsFourTaps", 4, skew_test::cubic_taps, 257, 333, 16, 3, 2, 4,
     [](int r) { return (r % 5) * 4000 - 6000; },
     [](int r) { return r % 4 == 3 ? 0 : full(257) * (r % 7 + 1) / 3; }},
};

INSTANTIATE_TEST_SUITE_P(Skew, SkewEndToEnd, ::testing::ValuesIn(cases),
                         [](const auto &info) { return info.param.name; });

} // namespace
