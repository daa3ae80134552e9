// Table builders against the formulas they implement.
#include "error.h"
#include "filter_bank.h"
#include "kernels.h"
#include "resample_tables.h"
#include "shear_tables.h"

#include <cmath>
#include <gtest/gtest.h>
#include <numbers>
#include <numeric>

using namespace imageops;

// The expected counts fit 2·ceil(3·sigma)+1 taps: sigma 1.5 gives ceil(4.5) = 5, so 11 taps, and
// 2.01 passes 6.0 and gets 15 where 2.0 gets 13. Sigma 16.7 would need 103 taps, one step past the
// 101 of sigma 16.6, so it is refused. A sigma of zero or below is refused too.
TEST(GaussianKernels, TapsReachThreeSigmasEachSide)
{
    struct Case {
        double sigma;
        int taps;
    } cases[] = {{0.1, 3}, {0.5, 5}, {1.0, 7}, {1.5, 11}, {2.0, 13}, {2.01, 15}, {5.0, 31}, {16.6, 101}};
    for (auto c : cases)
        EXPECT_EQ(gaussian_taps(c.sigma), c.taps) << "sigma " << c.sigma;
    EXPECT_THROW(gaussian_taps(16.7), Error);
    EXPECT_THROW(gaussian_taps(0), Error);
    EXPECT_THROW(gaussian_taps(-1), Error);
}

// 16384 is 1.0 in Q14, so each kernel must add up to exactly 16384 after rounding.
TEST(GaussianKernels, Q14SumsToOneAndFollowsTheCurve)
{
    for (double sigma : {0.3, 0.8, 1.0, 1.4, 2.0}) {
        auto k = gaussian_q14(sigma);
        int n = static_cast<int>(k.size()), half = n / 2;
        ASSERT_EQ(n, gaussian_taps(sigma));
        EXPECT_EQ(std::accumulate(k.begin(), k.end(), 0), 16384) << sigma;
        // The exact taps are the sampled Gaussian divided by its own sum over the same taps, not
        // by the integral, so short kernels are still compared fairly.
        double sum = 0;
        for (int i = 0; i < n; ++i)
            sum += std::exp(-double(i - half) * (i - half) / (2 * sigma * sigma));
        for (int i = 0; i < n; ++i) {
            double exact = 16384 * std::exp(-double(i - half) * (i - half) / (2 * sigma * sigma)) / sum;
            // Only the centre tap takes the rounding remainder of the others.
            EXPECT_NEAR(k[i], exact, i == half ? 0.5 * n : 0.5) << "sigma " << sigma << " tap " << i;
            // The kernel must be symmetric, tap i against tap n−1−i.
            EXPECT_EQ(k[i], k[n - 1 - i]);
        }
    }
    EXPECT_THROW(gaussian_q14(2.5), Error); // 17 taps: the 8-bit form's job
}

// These weights are not normalised: the centre is lround(255·1) = 255 and the rest follow the
// curve. For sigma 2.5 at one tap out, 255·exp(−1/12.5) ≈ 235.4, so 235.
TEST(GaussianKernels, EightBitWeightsScaleTheCentreTo255)
{
    for (double sigma : {2.5, 7.0, 16.6}) {
        auto w = gaussian_weights8(sigma);
        int n = static_cast<int>(w.size()), half = n / 2;
        ASSERT_EQ(n, gaussian_taps(sigma));
        for (int i = 0; i < n; ++i)
            EXPECT_EQ(w[i], std::lround(255 * std::exp(-double(i - half) * (i - half) / (2 * sigma * sigma))))
                << "sigma " << sigma << " tap " << i;
    }
}

TEST(UserKernels, NormalisedBySumOrScaledToTheLargest)
{
    // kernel_q14 divides by the sum: 1+4+6+4+1 = 16, so one unit is 16384/16 = 1024. For {−1, 6,
    // −1} the sum is 4, so the centre is 6·4096 = 24576.
    EXPECT_EQ(kernel_q14({1, 4, 6, 4, 1}), (std::vector<int16_t>{1024, 4096, 6144, 4096, 1024}));
    EXPECT_EQ(kernel_q14({-1, 6, -1}), (std::vector<int16_t>{-4096, 24576, -4096}));
    // Here the sum is 1, so the centre would be 3·16384 = 49152, past the int16_t limit of 32767.
    EXPECT_THROW(kernel_q14({-1, 3, -1}), Error) << "3.0 does not fit signed Q14";
    // The 8-bit form scales the largest value to 255: 255/4 = 63.75 rounds to 64, and 127.5 rounds
    // to 128.
    EXPECT_EQ(kernel_weights8({1, 2, 4, 2, 1}), (std::vector<uint8_t>{64, 128, 255, 128, 64}));

    struct Bad {
        std::vector<double> values;
        bool q14;
    } bad[] = {{{1, 1}, true},          {{1}, true},         {{1, -1, 0}, true}, {std::vector<double>(15, 1), true},
               {{1, -1, 1}, false},     {{0, 0, 0}, false},  {{1, 2, 3, 4}, false},
               {std::vector<double>(103, 1), false}};
    for (const auto &b : bad)
        EXPECT_THROW(b.q14 ? (void)kernel_q14(b.values) : (void)kernel_weights8(b.values), Error) << b.values.size();
}

// Tap count is 2·ceil(support·stretch): triangle at 2.5 gives 6, box at 3 gives 2·ceil(1.5) = 4,
// and lanczos3 at 1.3 gives 2·ceil(3.9) = 8.
TEST(FilterBanks, EveryPhaseSumsToOneAndSamplesTheFilter)
{
    struct Case {
        Filter filter;
        double stretch;
        int taps;
    } cases[] = {{Filter::box, 1, 2},         {Filter::triangle, 1, 2},   {Filter::catmull_rom, 1, 4},
                 {Filter::mitchell, 1, 4},    {Filter::lanczos2, 1, 4},   {Filter::lanczos3, 1, 6},
                 {Filter::triangle, 2.5, 6},  {Filter::catmull_rom, 2, 8}, {Filter::lanczos3, 1.3, 8},
                 {Filter::box, 3, 4}};
    for (auto c : cases) {
        SCOPED_TRACE(std::string(filter_name(c.filter)) + " stretch " + std::to_string(c.stretch));
        FilterBank bank = build_filter_bank(c.filter, c.stretch);
        ASSERT_EQ(bank.taps, c.taps);
        // The coefficients are stored as 32 phases of `taps` entries each.
        ASSERT_EQ(bank.coefficients.size(), size_t(32 * c.taps));
        for (int p = 0; p < 32; ++p) {
            double w[8], sum = 0;
            int total = 0;
            for (int k = 0; k < c.taps; ++k) {
                // Tap k sits at (k − taps/2 + 1) − p/32 source pixels from the sample point. With
                // 4 taps at phase 8 the offsets are −1.25, −0.25, 0.75 and 1.75, each divided by
                // the stretch before the filter is evaluated.
                w[k] = filter_value(c.filter, ((k - c.taps / 2 + 1) - p / 32.0) / c.stretch);
                sum += w[k];
                total += bank.at(p, k);
            }
            EXPECT_EQ(total, 16384) << "phase " << p;
            for (int k = 0; k < c.taps; ++k)
                EXPECT_NEAR(bank.at(p, k), 16384 * w[k] / sum, 2.0) << "phase " << p << " tap " << k;
        }
    }
}

TEST(FilterBanks, InterpolatingFiltersPassPhaseZeroUnchanged)
{
    // Mitchell is left out because it is not zero at the integer offsets, so its phase 0 is not a
    // single tap.
    for (Filter f : {Filter::box, Filter::triangle, Filter::catmull_rom, Filter::lanczos2, Filter::lanczos3}) {
        FilterBank bank = build_filter_bank(f);
        for (int k = 0; k < bank.taps; ++k)
            EXPECT_EQ(bank.at(0, k), k == bank.taps / 2 - 1 ? 16384 : 0) << filter_name(f) << " tap " << k;
        // Half-way: the two middle taps weigh the same (the box takes one of them).
        if (f != Filter::box) {
            // At phase 16 the two middle taps sit at −0.5 and +0.5.
            EXPECT_NEAR(bank.at(16, bank.taps / 2 - 1), bank.at(16, bank.taps / 2), 1) << filter_name(f);
        }
    }
}

TEST(FilterBanks, RefusesWhatNeedsMoreThanEightTaps)
{
    // 2·ceil(3·2.0) = 12 taps can be reported but not built, since a bank holds at most 8.
    EXPECT_EQ(bank_taps(Filter::lanczos3, 2.0), 12);
    EXPECT_THROW(build_filter_bank(Filter::lanczos3, 2.0), Error);
    EXPECT_THROW(build_filter_bank(Filter::triangle, 4.1), Error);
    EXPECT_EQ(build_filter_bank(Filter::triangle, 4.0).taps, 8);
    EXPECT_THROW(parse_filter("gauss"), Error);
    EXPECT_EQ(parse_filter("catmull-rom"), Filter::catmull_rom);
}

// The least-squares reduction bank: its phases sum to one and mirror each other,
// and each phase's response is flat over the passband and small past the new
// Nyquist limit, at the two ends of its range and between.
TEST(FilterBanks, TheReductionBankPassesBelowTheNewLimitAndStopsAboveIt)
{
    // Steps run from just above 1 up to 2: exactly 1.0 and 2.01 are refused below.
    for (double step : {1.34, 10 / 7.0, 1.7, 2.0}) {
        SCOPED_TRACE("step " + std::to_string(step));
        FilterBank bank = build_reduction_bank(step);
        ASSERT_EQ(bank.taps, 8);
        // Frequencies are in cycles per source pixel, so a step of 2 puts the new limit at 0.25.
        double nyquist = 0.5 / step;
        for (int p = 0; p < 32; ++p) {
            int total = 0;
            for (int k = 0; k < 8; ++k) {
                total += bank.at(p, k);
                if (p > 0) {
                    // Phase p tap k is at (k−3) − p/32, and phase 32−p tap 7−k is at exactly the
                    // negative of that, so a symmetric design mirrors them. Phase 0 has no partner
                    // because phase 32 does not exist.
                    EXPECT_NEAR(bank.at(p, k), bank.at(32 - p, 7 - k), 2) << "phase " << p << " tap " << k;
                }
            }
            EXPECT_EQ(total, 16384) << "phase " << p;
            // This is the magnitude of the phase's frequency response, the sum of w·e^(2πi·f·d)
            // over its 8 taps at their offsets d.
            auto response = [&](double f) {
                double re = 0, im = 0;
                for (int k = 0; k < 8; ++k) {
                    double d = (k - 3) - p / 32.0, w = bank.at(p, k) / 16384.0;
                    re += w * std::cos(2 * std::numbers::pi * f * d);
                    im += w * std::sin(2 * std::numbers::pi * f * d);
                }
                return std::hypot(re, im);
            };
            for (double f = 0; f <= 0.75 * nyquist; f += nyquist / 20) {
                EXPECT_GT(response(f), 0.78) << "phase " << p << " at " << f / nyquist;
                EXPECT_LT(response(f), 1.1) << "phase " << p << " at " << f / nyquist;
            }
            double stop = 0;
            int count = 0;
            // The stopband runs from 1.1 times the new limit up to the source's own limit of 0.5,
            // checked as a root mean square.
            for (double f = 1.1 * nyquist; f <= 0.5; f += nyquist / 20, ++count)
                stop += response(f) * response(f);
            EXPECT_LT(std::sqrt(stop / count), 0.13) << "phase " << p;
        }
    }
    EXPECT_THROW(build_reduction_bank(1.0), Error);
    EXPECT_THROW(build_reduction_bank(2.01), Error);
}

TEST(ResampleTables, PixelCentresMapThroughStepAndOffset)
{
    // Centre c = (x+0.5)·step − 0.5 + offset. The position is floor(c) and the phase is the
    // fraction times 32, rounded, where 32 carries into the next position. For 0.984 at x = 4, c =
    // 4.984 and 0.984·32 = 31.49 rounds to 31.
    struct Case {
        double step, offset;
        int x;
        int position, phase;
    } cases[] = {
        {1.0, 0, 5, 5, 0},       // identity
        {0.5, 0, 0, -1, 24},     // 2x enlargement: c = -0.25
        {0.5, 0, 1, 0, 8},       // c = 0.25
        {2.0, 0, 3, 6, 16},      // 2x reduction: c = 6.5
        {1.0, 0.25, 2, 2, 8},    // shifted by a quarter pixel
        {1.0, -0.5, 0, -1, 16},  // c = -0.5
        {1.0, 0.99, 0, 1, 0},    // phase rounds to 32: next position, phase 0
        {1.0, 0.984, 4, 4, 31},  // just below that: phase 31
    };
    for (auto c : cases) {
        // The table is one entry longer than x so that entry x exists.
        auto t = build_resample_table(c.x + 1, c.step, c.offset);
        EXPECT_EQ(t.positions[c.x], c.position) << "step " << c.step << " offset " << c.offset << " x " << c.x;
        EXPECT_EQ(t.phases[c.x], c.phase) << "step " << c.step << " offset " << c.offset << " x " << c.x;
    }
}

TEST(ResampleTables, EveryEntryWithinHalfAPhaseOfTheSamplePoint)
{
    for (double step : {451.0 / 200, 300.0 / 917, 1.0 / 50, 50.0, 0.73}) {
        auto t = build_resample_table(300, step, 0.1);
        for (int x = 0; x < 300; ++x) {
            double c = (x + 0.5) * step - 0.5 + 0.1;
            ASSERT_LT(t.phases[x], 32);
            // Half a phase is 1/64 of a pixel. The 1e-9 absorbs floating-point error at exact
            // halves.
            EXPECT_NEAR(t.positions[x] + t.phases[x] / 32.0, c, 1 / 64.0 + 1e-9) << "step " << step << " x " << x;
        }
    }
    // The last centre is 9.5·5000 − 0.5 = 47499.5.
    EXPECT_THROW(build_resample_table(10, 5000, 0), Error) << "positions beyond 16 bits";
}

TEST(ShearTables, RowsMoveByTheShiftAroundTheMiddleRow)
{
    // The width grows by |shift|·(height−1), rounded up: 2·0.5 = 1 gives 11, and 4·0.3 = 1.2 gives
    // 12. A single row never moves.
    EXPECT_EQ(sheared_width(10, 3, 0.5), 11);
    EXPECT_EQ(sheared_width(10, 5, -0.3), 12); // 10 + 1.2
    EXPECT_EQ(sheared_width(10, 1, 3.0), 10);
    // Starts and lengths are in 1/256 pixel. Start is 256·((new width − width)/2 + shift·(y −
    // middle row)), so 0.5 + 0.5·(y−1) gives 0, 0.5 and 1.0 pixels. The length 2560 is 10 pixels.
    auto t = build_shear_tables(3, 10, 11, 0.5);
    EXPECT_EQ(t.start, (std::vector<int32_t>{0, 128, 256}));
    EXPECT_EQ(t.length, (std::vector<int32_t>{2560, 2560, 2560}));
    auto negative = build_shear_tables(5, 10, 12, -0.3);
    for (int y = 0; y < 5; ++y)
        EXPECT_EQ(negative.start[y], std::lround(256 * (1.0 - 0.3 * (y - 2)))) << y;
    // The fifth argument multiplies the length: 10 source pixels become 20, so 5120.
    auto scaled = build_shear_tables(2, 10, 20, 0.0, 2.0);
    EXPECT_EQ(scaled.length[0], 5120);
    EXPECT_EQ(scaled.start[0], 0);
    // 0.1 makes each output pixel span 10 source pixels.
    EXPECT_THROW(build_shear_tables(2, 10, 20, 0.0, 0.1), Error) << "a step of 8 or more source pixels";
}
