// vscale end to end: the module binds the stand-in of this build tree and its program
// image runs on the emulated coprocessor; every output pixel must equal the reference.
#include "image_ops_entries.h"
#include "vscale_reference.h"
#include "recording_double.h"
#include "scale_cases.h"

#include <gtest/gtest.h>

#include <string>

using namespace test_support;

namespace {


struct Case {
    const char *name;
    int tap_count;
    double gain; // above 1 the results run into both clamps
    int src_height, out_height, width;
    int src_residue, dst_residue;
    bool extreme_lanes = false; // taps of +-1.0 only in place of the filter
};

void PrintTo(const Case &c, std::ostream *os)
{
    *os << c.name;
}

std::string case_name(const testing::TestParamInfo<Case> &info)
{
    return info.param.name;
}

class VscaleEndToEnd : public testing::TestWithParam<Case> {};

TEST_P(VscaleEndToEnd, MatchesTheReference)
{
#ifndef QUON_STANDIN_SO
    GTEST_SKIP() << "no stand-in in this build";
#endif
    const Case &c = GetParam();
    LoadedModule module(VSCALE_SO);
    const std::vector<int16_t> taps =
        c.extreme_lanes ? scale_cases::extreme_filter(c.tap_count) : scale_cases::filter(c.tap_count, c.gain);
    auto *apply = reinterpret_cast<vscale_apply_fn *>(module.sym<vscale_init_fn>("init")(c.tap_count, taps.data()));
    ASSERT_NE(apply, nullptr);

    const scale_cases::Map map = scale_cases::scale_map(c.out_height, c.src_height);
    const int src_stride = c.width + 5, dst_stride = c.width + 3;
    GuardedPlane src(c.width, c.src_height, src_stride, {16, 16, 0, 0}, c.src_residue);
    src.fill_random(static_cast<uint32_t>(c.tap_count * 1000 + c.out_height));
    GuardedPlane dst(c.width, c.out_height, dst_stride, {}, c.dst_residue);

    ASSERT_EQ(apply(src.origin(), dst.origin(), c.out_height, c.width, src_stride, dst_stride, map.positions.data(),
                    map.phases.data()),
              1);
    EXPECT_EQ(dst.area(), vscale_reference::resample_columns(src.origin(), src_stride, c.out_height, c.width,
                                                             map.positions.data(), map.phases.data(), c.tap_count,
                                                             taps.data()));
    EXPECT_TRUE(dst.untouched_outside_area());
}

INSTANTIATE_TEST_SUITE_P(Scales, VscaleEndToEnd,
                         testing::Values(Case{"up_2_taps", 2, 1.0, 13, 40, 61, 0, 0},
                                         Case{"down_2_taps", 2, 1.0, 90, 33, 70, 5, 3},
                                         Case{"up_4_taps", 4, 1.0, 20, 51, 130, 3, 0},
                                         Case{"down_4_taps", 4, 1.0, 100, 41, 64, 6, 1},
                                         Case{"up_8_taps", 8, 1.0, 11, 29, 77, 1, 4},
                                         Case{"down_8_taps", 8, 1.0, 64, 30, 9, 7, 0},
                                         Case{"up_4_taps_clamping", 4, 1.6, 20, 45, 40, 2, 6},
                                         Case{"down_8_taps_clamping", 8, 1.6, 50, 35, 30, 4, 0},
                                         Case{"up_6_taps_extreme_lanes", 6, 1.0, 20, 51, 40, 0, 0, true},
                                         Case{"down_8_taps_extreme_lanes", 8, 1.0, 64, 30, 70, 3, 1, true},
                                         Case{"same_size_3_taps", 3, 1.0, 17, 17, 12, 0, 0},
                                         Case{"up_9_taps_last_dropped", 9, 1.0, 15, 23, 10, 2, 5},
                                         Case{"up_1_tap", 1, 1.0, 20, 37, 20, 0, 0},
                                         Case{"down_5_taps", 5, 1.0, 60, 35, 40, 2, 2},
                                         // Spans of 32 rows with an odd tap count: the last
                                         // tap lies on the buffer's last row.
                                         Case{"down_7_taps_full_span", 7, 1.0, 100, 28, 70, 3, 1},
                                         // The same with up to 4 and up to 6 taps, which run
                                         // only 4 and 6 rows of the window.
                                         Case{"down_3_taps_full_span", 3, 1.0, 123, 30, 70, 0, 0},
                                         Case{"down_5_taps_full_span", 5, 1.0, 114, 30, 40, 1, 2}),
                         case_name);

} // namespace
