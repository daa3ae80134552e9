// The operations' plans, checked without the modules: what each module will be
// given is worked out once per image from the options alone.
#include "error.h"
#include "filter_plan.h"
#include "kernels.h"
#include "plane_tasks.h"
#include "shear_plan.h"

#include <gtest/gtest.h>
#include <numeric>

using namespace imageops;

// In each case half is 3 × sigma rounded up (2.1 gives 6.3, so 7), and 2 × half + 1 taps: half 6
// is the 13 taps that still take the short path, half 7 (15 taps) takes the long one.
TEST(FilterPlans, BlurTakesTheShortPathUpTo13TapsAndTheLongOneBeyond)
{
    struct Case {
        double sigma;
        int half;
        bool long_path;
    } cases[] = {{0.3, 1, false}, {1.0, 3, false}, {2.0, 6, false}, {2.1, 7, true}, {16.6, 50, true}};
    for (const auto &c : cases) {
        BlurOptions o;
        o.sigma = c.sigma;
        FilterPlan plan = plan_blur(o);
        EXPECT_EQ(plan.blur.half, c.half) << c.sigma;
        EXPECT_EQ(plan.blur.long_path, c.long_path) << c.sigma;
        EXPECT_EQ(plan.margin_y, c.half);
        // Sigma 0.3 plans half 1, yet its margin_x is still 8.
        EXPECT_EQ(plan.margin_x, std::max(c.half, 8)) << "entries read 8 bytes each side at least";
        if (c.long_path) {
            EXPECT_EQ(plan.blur.weights.size(), size_t(2 * c.half + 1));
            EXPECT_EQ(plan.blur.weights[c.half], 255);
        } else {
            // 16384 is 1 in Q14, so the short path's taps together weigh exactly one.
            EXPECT_EQ(std::accumulate(plan.blur.q14.begin(), plan.blur.q14.end(), 0), 16384);
        }
    }
    BlurOptions too_wide;
    too_wide.sigma = 17;
    // Caught by hand rather than with EXPECT_THROW so that the whole message, limit and tap count
    // included, can be compared.
    try {
        plan_blur(too_wide);
        ADD_FAILURE() << "sigma 17 planned";
    } catch (const Error &e) {
        // 101 taps is 2 × 50 + 1, the half sigma 16.6 plans above.
        EXPECT_STREQ(e.what(), "sigma 17 is too large (at most 16.6667, 101 taps)");
    }
}

TEST(FilterPlans, ConvolveDividesByTheKernelsSumUnlessToldAndKeepsItsOffsetIn16Bits)
{
    ConvolveOptions o;
    o.kernel = {1, 2, 1, 2, 4, 2, 1, 2, 1};
    FilterPlan plan = plan_convolve(o);
    // The kernel sums to 1+2+1+2+4+2+1+2+1 = 16, and a 3 × 3 kernel has half 1.
    EXPECT_EQ(plan.scale, 16);
    EXPECT_EQ(plan.half, 1);
    o.kernel = convolve_preset("edge"); // sums to 0: divided by 1
    EXPECT_EQ(plan_convolve(o).scale, 1);
    o.scale = -3;
    EXPECT_EQ(plan_convolve(o).scale, -3);
    // 32768 and -32769 lie one past each end of int16_t's range; -32768, its low end, is accepted
    // below.
    for (int offset : {32768, -32769}) {
        o.offset = offset;
        EXPECT_THROW(plan_convolve(o), Error) << offset;
    }
    o.offset = -32768;
    EXPECT_EQ(plan_convolve(o).offset, -32768);
}

TEST(FilterPlans, SharpenBlursWithItsSigmaAndPassesEachRowTwice)
{
    SharpenOptions o;
    o.sigma = 1.5;
    o.amount = -800;
    o.threshold = 3;
    FilterPlan plan = plan_sharpen(o);
    EXPECT_EQ(plan.blur.half, gaussian_taps(1.5) / 2);
    EXPECT_EQ(plan.amount, -800);
    EXPECT_EQ(plan.threshold, 3);
    EXPECT_EQ(plan.passes, 2);
    // 256 is one past the largest byte value; threshold 3 was accepted above.
    o.threshold = 256;
    EXPECT_THROW(plan_sharpen(o), Error);
}

TEST(ShearPlans, RotationSplitsIntoQuarterTurnsAndThreeShearsCentredByParity)
{
    // Minus 90 degrees plans as three quarter turns with no shear, so width and height swap.
    RotatePlan quarter = plan_rotate(451, 300, -90);
    EXPECT_EQ(quarter.turns, 3);
    EXPECT_TRUE(quarter.exact);
    EXPECT_EQ(quarter.out_width, 300);
    EXPECT_EQ(quarter.out_height, 451);

    RotatePlan p = plan_rotate(451, 300, 12);
    EXPECT_EQ(p.turns, 0);
    EXPECT_FALSE(p.exact);
    // The second pass shears the transposed first result, the third the
    // transposed second.
    EXPECT_EQ(p.second.width, p.first.rows);
    EXPECT_EQ(p.second.rows, p.first.dst_width);
    EXPECT_EQ(p.third.width, p.second.rows);
    EXPECT_EQ(p.third.rows, p.second.dst_width);
    // Cropped about the centre: as much taken from each side.
    EXPECT_EQ(p.third.dst_width - p.out_width, 2 * p.crop_x);
    EXPECT_EQ(p.third.rows - p.out_height, 2 * p.crop_y);
    // The first shear has one start entry per source row (300), and its padded width is 451 plus
    // shear_edge_pad on each side.
    EXPECT_EQ(p.first.tables.start.size(), size_t(300));
    EXPECT_EQ(p.first.padded, 451 + 2 * shear_edge_pad);

    // 89 degrees is refused, while 0 degrees leaves the width at 100.
    EXPECT_THROW(plan_shear(10, 10, 89), Error);
    EXPECT_EQ(plan_shear(100, 50, 0).pass.dst_width, 100);
}

TEST(BandTasks, WalkDownEachPlaneInBandsThatCoverItOnce)
{
    // Two full bands plus 5 rows take 3 bands a plane, so 3 planes give 9 tasks, indexed plane by
    // plane.
    BandTasks tasks(2 * band_rows + 5, 3);
    ASSERT_EQ(tasks.count(), 9);
    for (int plane = 0; plane < 3; ++plane) {
        int next = 0;
        for (int b = 0; b < 3; ++b) {
            auto band = tasks[plane * 3 + b];
            EXPECT_EQ(band.plane, plane);
            EXPECT_EQ(band.y0, next);
            next += band.rows;
        }
        // Each band starts where the previous ended and together they reach the height, so no row
        // is missed or covered twice.
        EXPECT_EQ(next, 2 * band_rows + 5);
    }
}
