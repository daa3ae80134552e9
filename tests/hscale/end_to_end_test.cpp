// hscale end to end: the module binds the stand-in of this build tree and its program
// image runs on the emulated coprocessor; every output pixel must equal the reference.
#include "image_ops_entries.h"
#include "hscale_reference.h"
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
    int src_width, out_width, height;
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

class HscaleEndToEnd : public testing::TestWithParam<Case> {};

TEST_P(HscaleEndToEnd, MatchesTheReference)
{
#ifndef QUON_STANDIN_SO
    GTEST_SKIP() << "no stand-in in this build";
#endif
    const Case &c = GetParam();
    LoadedModule module(HSCALE_SO);
    const std::vector<int16_t> taps =
        c.extreme_lanes ? scale_cases::extreme_filter(c.tap_count) : scale_cases::filter(c.tap_count, c.gain);
    // Whatever init returns is used as the apply entry point; a null result means init refused the
    // tap count or taps, and the assert stops the case there.
    auto *apply = reinterpret_cast<hscale_apply_fn *>(module.sym<hscale_init_fn>("init")(c.tap_count, taps.data()));
    ASSERT_NE(apply, nullptr);

    // The same position and phase arrays go to both the module and the reference, so only the
    // arithmetic is being compared.
    const scale_cases::Map map = scale_cases::scale_map(c.out_width, c.src_width);
    // The source stride holds 32 spare bytes before the row and 64 after, rounded to a multiple of
    // 4; for up_2_taps, (32 + 23 + 64 + 3) / 4 * 4 = 120. The destination stride, for an output
    // width of 61, is (61 + 7) / 4 * 4 = 68.
    const int src_stride = (32 + c.src_width + 64 + 3) / 4 * 4, dst_stride = (c.out_width + 7) / 4 * 4;
    // The margins {0, 0, 32, 64} make those spare bytes on the left and right of each row
    // readable, so windows that reach past the row's ends stay in bounds.
    GuardedPlane src(c.src_width, c.height, src_stride, {0, 0, 32, 64}, c.src_residue);
    // The seed comes from the case, so each case gets its own repeatable data; down_8_taps uses 8
    // * 1000 + 60 = 8060.
    src.fill_random(static_cast<uint32_t>(c.tap_count * 1000 + c.out_width));
    // The destination has no margins, so any write outside its area shows up in
    // untouched_outside_area.
    GuardedPlane dst(c.out_width, c.height, dst_stride, {}, c.dst_residue);

    ASSERT_EQ(apply(src.origin(), dst.origin(), c.height, c.out_width, src_stride, dst_stride, map.positions.data(),
                    map.phases.data()),
              1);
    EXPECT_EQ(dst.area(), hscale_reference::resample_rows(src.origin(), src_stride, c.height, c.out_width,
                                                          map.positions.data(), map.phases.data(), c.tap_count,
                                                          taps.data()));
    EXPECT_TRUE(dst.untouched_outside_area());
}

// The cases cover upscaling, downscaling and the same size, tap counts 2 to 9, gain 1.6 for
// clamping, and several residues.
INSTANTIATE_TEST_SUITE_P(Scales, HscaleEndToEnd,
                         testing::Values(Case{"up_2_taps", 2, 1.0, 23, 61, 40, 0, 0},
                                         Case{"down_2_taps", 2, 1.0, 150, 41, 33, 5, 4},
                                         Case{"up_4_taps", 4, 1.0, 30, 77, 35, 3, 0},
                                         Case{"down_4_taps", 4, 1.0, 120, 50, 64, 6, 4},
                                         Case{"up_8_taps", 8, 1.0, 19, 48, 70, 1, 4},
                                         Case{"down_8_taps", 8, 1.0, 100, 60, 9, 7, 0},
                                         Case{"up_4_taps_clamping", 4, 1.6, 40, 90, 20, 2, 4},
                                         Case{"down_8_taps_clamping", 8, 1.6, 90, 70, 20, 4, 0},
                                         Case{"up_6_taps_extreme_lanes", 6, 1.0, 30, 77, 12, 1, 0, true},
                                         Case{"down_8_taps_extreme_lanes", 8, 1.0, 100, 60, 9, 3, 0, true},
                                         Case{"same_size_3_taps", 3, 1.0, 47, 47, 12, 0, 0},
                                         Case{"up_9_taps_last_dropped", 9, 1.0, 30, 45, 10, 2, 0},
                                         // Windows that end at a row's last bytes (tap offsets 61 to 63).
                                         Case{"down_by_4_2_taps_window_end", 2, 1.0, 200, 50, 6, 1, 0},
                                         Case{"down_by_4_3_taps_window_end", 3, 1.0, 200, 50, 6, 0, 0},
                                         Case{"down_5_taps_window_end", 5, 1.0, 107, 32, 6, 2, 4},
                                         Case{"down_7_taps_window_end", 7, 1.0, 107, 32, 6, 0, 0}),
                         case_name);

} // namespace
