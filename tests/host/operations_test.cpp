// Every operation end to end through the modules and the stand-in, against plain
// C++ references of the arithmetic the program images carry out.
#include "colour_cube.h"
#include "error.h"
#include "image_file.h"
#include "kernels.h"
#include "operations.h"
#include "resample_tables.h"
#include "shear_tables.h"
#include "test_files.h"

#include <algorithm>
#include <cmath>
#include <dlfcn.h>
#include <filesystem>
#include <lcms2.h>
#include <numbers>

using namespace imageops;

namespace {

// Clamps before narrowing, so -3 becomes 0 and 300 becomes 255 instead of wrapping.
uint8_t clamp8(long v) { return static_cast<uint8_t>(std::clamp(v, 0L, 255L)); }

// A crop of the sample photograph, with an alpha channel made up from it.
Image photo(int width, int height, bool alpha)
{
    // The sample is read afresh on each call and treated as 3 channels per pixel.
    Image cat = read_image(test::sample("chelsea.png"));
    Image out = make_image(width, height, Colour::rgb, alpha);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            for (int c = 0; c < 3; ++c)
                out.row(y)[x * out.channels() + c] = cat.row(y + 100)[(x + 150) * 3 + c];
            if (alpha)
                out.row(y)[x * 4 + 3] = static_cast<uint8_t>(x * 3 + y);
        }
    return out;
}

// Compares the last channel of every pixel. It returns at once when the input has no alpha, and
// the ASSERT ends only this helper.
void expect_alpha_untouched(const Image &in, const Image &out)
{
    if (!in.alpha)
        return;
    int ch = in.channels();
    for (int y = 0; y < in.height; ++y)
        for (int x = 0; x < in.width; ++x)
            ASSERT_EQ(out.row(y)[x * ch + ch - 1], in.row(y)[x * ch + ch - 1]) << x << "," << y;
}

// Sample c of pixel (x, y) with any border mode; replicate unless told.
int at(const Image &image, int x, int y, int c, const BorderOptions &edges = {})
{
    // With a constant border, any coordinate outside the image yields the constant. Every other
    // mode maps the coordinate back inside through border_source.
    if (edges.border == Border::constant && (x < 0 || y < 0 || x >= image.width || y >= image.height))
        return edges.constant;
    x = border_source(x, image.width, edges.border);
    y = border_source(y, image.height, edges.border);
    // Indexing by channels() lets the helper read images with or without alpha.
    return image.row(y)[x * image.channels() + c];
}

// Separable filter in double precision: weights w (summing to `scale`) along the
// rows, then the columns, without rounding in between.
Image separable_reference(const Image &in, const std::vector<double> &w, double scale, const BorderOptions &edges = {})
{
    // Starting from a copy keeps alpha as in the input, since only the colour channels are
    // overwritten below.
    Image out = in;
    // The tap count is taken as odd, so 5 taps give h = 2 and offsets -2 to 2.
    int h = static_cast<int>(w.size()) / 2;
    // The intermediate row results are kept in double and reused for each channel in turn.
    std::vector<double> rows(size_t(in.width) * in.height);
    for (int c = 0; c < in.colour_channels(); ++c) {
        for (int y = 0; y < in.height; ++y)
            for (int x = 0; x < in.width; ++x) {
                double s = 0;
                for (int i = -h; i <= h; ++i)
                    s += w[i + h] * at(in, x + i, y, c, edges);
                // Divided by scale but not rounded, so the single rounding happens after the
                // column pass.
                rows[size_t(y) * in.width + x] = s / scale;
            }
        for (int y = 0; y < in.height; ++y)
            for (int x = 0; x < in.width; ++x) {
                double s = 0;
                for (int i = -h; i <= h; ++i) {
                    // Rows past the edge are the border rows: their row pass ran over
                    // border pixels of their own.
                    int row = y + i;
                    double v;
                    if (row >= 0 && row < in.height) {
                        v = rows[size_t(row) * in.width + x];
                    } else if (edges.border == Border::constant) {
                        v = edges.constant;
                    } else {
                        v = rows[size_t(border_source(row, in.height, edges.border)) * in.width + x];
                    }
                    s += w[i + h] * v;
                }
                // One rounding and clamp per sample; for example, 127.5 rounds away from zero to
                // 128.
                out.row(y)[x * in.channels() + c] = clamp8(std::lround(s / scale));
            }
    }
    return out;
}

// The blur's taps as the filter applies them, and what they sum to: Q14 up to 13
// taps, 8-bit weights divided by their sum beyond.
struct BlurWeights {
    // w holds the taps as applied, and scale is what they are divided by.
    std::vector<double> w;
    double scale = 0;
};

BlurWeights blur_weights(double sigma, const std::vector<double> &kernel = {})
{
    // With an explicit kernel, sigma is ignored and the kernel's length decides the path.
    int taps = kernel.empty() ? gaussian_taps(sigma) : static_cast<int>(kernel.size());
    BlurWeights b;
    // Up to 13 taps, the weights are Q14, so the divisor is fixed at 1 << 14 = 16384.
    if (taps <= 13) {
        auto q = kernel.empty() ? gaussian_q14(sigma) : kernel_q14(kernel);
        b.w.assign(q.begin(), q.end());
        b.scale = 16384;
    } else {
        // Beyond 13 taps, for example the 31-tap box, the weights are 8-bit and the divisor is
        // their actual sum.
        auto q = kernel.empty() ? gaussian_weights8(sigma) : kernel_weights8(kernel);
        b.w.assign(q.begin(), q.end());
        for (double v : b.w)
            b.scale += v;
    }
    return b;
}

int max_difference(const Image &a, const Image &b)
{
    // Different sizes fail the check, and the loop stops at the shorter buffer. The result is the
    // largest absolute byte difference, alpha included.
    EXPECT_EQ(a.pixels.size(), b.pixels.size());
    int worst = 0;
    for (size_t i = 0; i < a.pixels.size() && i < b.pixels.size(); ++i)
        worst = std::max(worst, std::abs(int(a.pixels[i]) - int(b.pixels[i])));
    return worst;
}

// Q14 to the Q15 lanes the resampling images weigh with.
int lane(int16_t q14) { return q14 == 0x4000 ? 0x7fff : int16_t(q14 * 2); }

} // namespace

// Checks the module blur against the double-precision reference over Gaussian sigmas and explicit
// kernels, allowing at most one level of difference per sample.
TEST(BlurThroughTheCoprocessor, WithinOneLevelOfTheExactFilter)
{
    ModuleSet modules;
    REQUIRE_MODULES(modules, "biplex");
    Image in = photo(61, 45, true); // a full 48-column strip and a narrower one
    struct Case {
        double sigma;
        std::vector<double> kernel;
    } cases[] = {{0.6, {}}, {1.0, {}}, {2.0, {}}, {2.5, {}}, {6.0, {}}, {0, {1, 4, 6, 4, 1}},
                 {0, std::vector<double>(31, 1.0)}};
    for (const auto &c : cases) {
        BlurOptions o;
        o.sigma = c.sigma;
        o.kernel = c.kernel;
        // The tap count only labels the trace, so a failure names the path taken: 13 taps or fewer
        // go through Q14, more through 8-bit weights.
        int taps = c.kernel.empty() ? gaussian_taps(c.sigma) : static_cast<int>(c.kernel.size());
        SCOPED_TRACE("sigma " + std::to_string(c.sigma) + ", " + std::to_string(taps) + " taps");
        auto [w, scale] = blur_weights(c.sigma, c.kernel);
        Image out = blur(modules, in, o);
        EXPECT_LE(max_difference(out, separable_reference(in, w, scale)), 1);
        expect_alpha_untouched(in, out);
    }
}

TEST(BlurThroughTheCoprocessor, EdgesSeeTheChosenBorder)
{
    ModuleSet modules;
    REQUIRE_MODULES(modules, "biplex");
    Image in = photo(30, 20, false);
    // Mirror and a constant of 250 are both passed to the reference, so the border pixels each
    // mode produces are compared too.
    for (BorderOptions edges : {BorderOptions{Border::mirror, 0}, BorderOptions{Border::constant, 250}}) {
        for (double sigma : {1.0, 3.0}) {
            BlurOptions o;
            o.sigma = sigma;
            o.edges = edges;
            auto [w, scale] = blur_weights(sigma);
            EXPECT_LE(max_difference(blur(modules, in, o), separable_reference(in, w, scale, edges)), 1)
                << "border " << int(edges.border) << " sigma " << sigma;
        }
    }
}

TEST(BlurThroughTheCoprocessor, BandsJoinWithoutSeams)
{
    ModuleSet modules;
    REQUIRE_MODULES(modules, "biplex");
    // Taller than two bands: rows on either side of a band boundary see each other.
    Image in = photo(50, 2 * band_rows + 7, false);
    // A small and a large sigma, so the filter reaches one and several rows across each band
    // boundary.
    for (double sigma : {1.2, 4.0}) {
        BlurOptions o;
        o.sigma = sigma;
        auto [w, scale] = blur_weights(sigma);
        EXPECT_LE(max_difference(blur(modules, in, o), separable_reference(in, w, scale)), 1) << sigma;
    }
}

// Rebuilds the module's integer convolution: the sum of kernel times samples, multiplied by a Q15
// reciprocal of the scale, rounded, offset and clamped. It must match to the exact level.
TEST(ConvolveThroughTheCoprocessor, MatchesTheIntegerFormulaExactly)
{
    ModuleSet modules;
    REQUIRE_MODULES(modules, "fullkern");
    Image in = photo(57, 40, true);
    std::vector<double> box5(25, 1.0);
    struct Case {
        std::vector<double> kernel;
        int scale, offset;
    } cases[] = {{convolve_preset("sharpen"), 0, 0},
                 {convolve_preset("edge"), 0, 0},
                 {convolve_preset("emboss"), 0, 128},
                 {convolve_preset("edge"), -3, 200},
                 {box5, 0, 0},
                 {{1, 2, 1, 2, 4, 2, 1, 2, 1}, 40000, 7}};
    for (const auto &c : cases) {
        ConvolveOptions o;
        o.kernel = c.kernel;
        o.scale = c.scale;
        o.offset = c.offset;
        long sum = 0;
        for (double v : c.kernel)
            sum += static_cast<long>(v);
        // A scale of 0 means the kernel's sum, or 1 when the sum is 0. For example, box5 sums to
        // 25.
        int scale = c.scale ? c.scale : (sum ? static_cast<int>(sum) : 1);
        // The reciprocal is 32768/scale in Q15. For scale 25 that is 1310; for -3 it is -10922;
        // for 40000 it is 0. Scales of 1 and -1 use ±32767, because 32768 does not fit in int16.
        int recip = scale == -1 ? -32767 : scale == 0 ? 0 : scale == 1 ? 32767 : int16_t(32768 / scale);
        // Nine entries mean a 3x3 kernel and anything else 5x5; h is the half-width.
        int d = c.kernel.size() == 9 ? 3 : 5, h = d / 2;
        Image expected = in;
        // Only the three colour channels are computed, and alpha stays as copied from the input.
        for (int ch = 0; ch < 3; ++ch)
            for (int y = 0; y < in.height; ++y)
                for (int x = 0; x < in.width; ++x) {
                    long long v = 0;
                    for (int r = 0; r < d; ++r)
                        for (int k = 0; k < d; ++k)
                            v += static_cast<long long>(c.kernel[r * d + k]) * at(in, x + k - h, y + r - h, ch);
                    // ±1 skips the multiply so it passes v through unchanged or negated. With
                    // recip 0 (scale 40000), t is 0 and every colour sample becomes the offset 7.
                    long long t = recip == 32767 ? v : recip == -32767 ? -v : (v * recip + 16384) >> 15;
                    // x*4 relies on photo() having been called with alpha, giving four channels.
                    expected.row(y)[x * 4 + ch] = clamp8(static_cast<long>(t + c.offset));
                }
        Image out = convolve(modules, in, o);
        EXPECT_EQ(max_difference(out, expected), 0) << "kernel of " << c.kernel.size() << ", scale " << scale;
    }
}

TEST(SharpenThroughTheCoprocessor, CombinesTheOriginalWithItsBlurredCopy)
{
    ModuleSet modules;
    REQUIRE_MODULES(modules, "biplex", "edgelift");
    Image in = photo(70, 37, true);
    struct Case {
        double sigma;
        int amount, threshold;
    } cases[] = {{1.5, 120, 3}, {3.0, 250, 0}, {0.8, 50, 20}, {1.0, -40, 0}};
    for (auto c : cases) {
        SharpenOptions o;
        o.sigma = c.sigma;
        o.amount = c.amount;
        o.threshold = c.threshold;
        BlurOptions b;
        b.sigma = c.sigma;
        // The expected result uses the module's own blur, so this test checks only the combining
        // step exactly.
        Image blurred = blur(modules, in, b);
        // The percent amount becomes Q12: 120 gives 120*4096/100 = 4915, and -40 gives -1638 after
        // truncation toward zero.
        int amount = c.amount * 4096 / 100;
        Image expected = in;
        for (size_t i = 0; i < in.pixels.size(); ++i) {
            // Every fourth byte is alpha, which is left unchanged.
            if (i % 4 == 3)
                continue;
            int s = in.pixels[i], d = s - blurred.pixels[i];
            // Differences within the threshold keep the original. Otherwise, for s=100, a blurred
            // value of 90 and amount 4915, the result is 100 + ((10*4915+2048)>>12) = 100 + 12 =
            // 112.
            expected.pixels[i] = std::abs(d) <= c.threshold ? s : clamp8(s + ((d * amount + 2048) >> 12));
        }
        Image out = sharpen(modules, in, o);
        EXPECT_EQ(max_difference(out, expected), 0) << "sigma " << c.sigma << " amount " << c.amount;
        expect_alpha_untouched(in, out);
    }
}

TEST(SharpenThroughTheCoprocessor, AmountsBeyondTheModulesRangeAreRefused)
{
    ModuleSet modules;
    REQUIRE_MODULES(modules, "biplex", "edgelift");
    SharpenOptions o;
    o.amount = 900;
    // sharpen is called directly, so the refusal and its message come from the edgelift module
    // itself rather than from the tool's option parser.
    try {
        sharpen(modules, photo(8, 8, false), o);
        FAIL() << "amount 900 was taken";
    } catch (const Error &e) {
        EXPECT_STREQ(e.what(), "edgelift: parameters refused: amount 900%");
    }
}

namespace {

// The row resampler's result for a shear: lanes of phase floor(32 * fraction) over
// the source bytes 3 before the base position up to it, the background outside.
Image shear_reference(const Image &in, double shift, uint8_t background)
{
    // The output widens to sheared_width, and each row's start in the tables is in 1/256-pixel
    // units.
    int dw = sheared_width(in.width, in.height, shift);
    RowTables t = build_shear_tables(in.height, in.width, dw, shift);
    FilterBank bank = build_filter_bank(Filter::catmull_rom);
    Image out = make_image(dw, in.height, in.colour, in.alpha);
    for (int ch = 0; ch < in.channels(); ++ch) {
        // The alpha channel's background is 0 and the colour channels use the given background.
        uint8_t bg = in.alpha && ch == in.channels() - 1 ? 0 : background;
        for (int y = 0; y < in.height; ++y)
            for (int x = 0; x < dw; ++x) {
                // The source position includes a 2-pixel offset. For x=10 with a start of 512, p =
                // 2 + (2560-512)/256 = 10.
                double p = 2 + (x * 256.0 - t.start[y]) / 256.0;
                uint8_t v = bg;
                // A negative position lies before the row, so the background is used.
                if (p >= 0) {
                    int base = static_cast<int>(std::floor(p));
                    // The fraction picks one of 32 phases; for example, 0.5 picks phase 16.
                    int phase = static_cast<int>(std::floor((p - base) * 32));
                    long s = 0;
                    for (int k = 0; k < 4; ++k) {
                        int col = base - 3 + k;
                        // Columns outside the row read as that channel's background.
                        int byte = col >= 0 && col < in.width ? in.row(y)[col * in.channels() + ch] : bg;
                        s += long(lane(bank.at(phase, k))) * byte;
                    }
                    // The weights are Q15, so adding 16384 and shifting by 15 rounds to the
                    // nearest level.
                    v = clamp8((s + 16384) >> 15);
                }
                out.row(y)[x * out.channels() + ch] = v;
            }
    }
    return out;
}

} // namespace

TEST(ShearThroughTheCoprocessor, MatchesTheRowFilterExactly)
{
    ModuleSet modules;
    REQUIRE_MODULES(modules, "skew");
    Image in = photo(53, 41, true);
    for (double angle : {12.0, -30.0, 63.0, 0.5}) {
        ShearOptions o;
        o.angle = angle;
        o.background = 40;
        Image out = shear(modules, in, o);
        // The reference takes the shift per row as tan(angle) and uses the same background of 40.
        double shift = std::tan(angle * std::numbers::pi / 180);
        EXPECT_EQ(max_difference(out, shear_reference(in, shift, 40)), 0) << angle;
    }
}

namespace {

Image transposed(const Image &in)
{
    // Swaps the dimensions and copies whole pixels, so the next shear runs along the columns.
    Image out = make_image(in.height, in.width, in.colour, in.alpha);
    int ch = in.channels();
    for (int y = 0; y < in.height; ++y)
        for (int x = 0; x < in.width; ++x)
            std::copy(in.row(y) + x * ch, in.row(y) + (x + 1) * ch, out.row(x) + y * ch);
    return out;
}

} // namespace

TEST(RotateThroughTheCoprocessor, IsThreeShearsCroppedAboutTheCentre)
{
    ModuleSet modules;
    REQUIRE_MODULES(modules, "skew");
    Image in = photo(41, 29, true);
    for (double angle : {25.0, -40.0, 100.0}) {
        ShearOptions o;
        o.angle = angle;
        o.background = 200;
        Image out = rotate(modules, in, o);
        // 100 degrees: a quarter turn, then 10 degrees.
        Image turned = in;
        double rest = angle;
        // Above 45 degrees, the module first makes a quarter turn and the remainder is sheared, so
        // 100 becomes 90 plus 10. An angle of -40 goes straight to the shears.
        if (angle > 45) {
            o.angle = 90;
            turned = rotate(modules, in, o);
            rest = angle - 90;
        }
        double theta = rest * std::numbers::pi / 180;
        // Three shears, by a, then b on the transposed image, then a again: a rotation by theta.
        double a = -std::tan(theta / 2), b = std::sin(theta);
        Image third = shear_reference(transposed(shear_reference(transposed(shear_reference(turned, a, 200)), b, 200)),
                                      a, 200);
        // An even size difference lets the result be cut out of the middle of the three-shear
        // image.
        ASSERT_EQ((third.width - out.width) % 2, 0);
        ASSERT_EQ((third.height - out.height) % 2, 0);
        int x0 = (third.width - out.width) / 2, y0 = (third.height - out.height) / 2;
        int ch = out.channels(), worst = 0;
        for (int y = 0; y < out.height; ++y)
            for (int x = 0; x < out.width * ch; ++x)
                worst = std::max(worst, std::abs(int(out.row(y)[x]) - int(third.row(y + y0)[x + x0 * ch])));
        EXPECT_EQ(worst, 0) << angle;
        double w = turned.width, h = turned.height;
        // The result must lie within 2 pixels of the rotated bounding box for turned's size.
        EXPECT_NEAR(out.width, w * std::fabs(std::cos(theta)) + h * std::fabs(std::sin(theta)), 2.0) << angle;
        EXPECT_NEAR(out.height, w * std::fabs(std::sin(theta)) + h * std::fabs(std::cos(theta)), 2.0) << angle;
    }
}

TEST(RotateThroughTheCoprocessor, QuarterTurnsAreExact)
{
    // The test asks for no module.
    ModuleSet modules;
    Image in = test::pattern_image(7, 4, Colour::rgb, true);
    ShearOptions o;
    o.angle = 90;
    Image out = rotate(modules, in, o);
    ASSERT_EQ(out.width, 4);
    ASSERT_EQ(out.height, 7);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 7; ++x)
            for (int c = 0; c < 4; ++c)
                ASSERT_EQ(out.row(x)[(3 - y) * 4 + c], in.row(y)[x * 4 + c]);
    o.angle = -180;
    Image half = rotate(modules, in, o);
    // After a half turn, the first byte of the result is the first channel of the input's last
    // pixel (6, 3).
    EXPECT_EQ(half.row(0)[0], in.row(3)[6 * 4]);
}

TEST(RotateThroughTheCoprocessor, TurnsAndTurnsBack)
{
    ModuleSet modules;
    REQUIRE_MODULES(modules, "skew");
    Image flat = make_image(40, 30, Colour::grey, false);
    // The background equals the content, so every output sample must stay 77, edges included.
    std::fill(flat.pixels.begin(), flat.pixels.end(), 77);
    ShearOptions o;
    o.angle = 33;
    o.background = 77;
    Image turned = rotate(modules, flat, o);
    // For 40x30 at 33 degrees the bound is about 33.55 + 16.34 = 49.89, and the width may exceed
    // it by at most 2.
    double bound = 40 * std::cos(33 * std::numbers::pi / 180) + 30 * std::sin(33 * std::numbers::pi / 180);
    EXPECT_GE(turned.width, bound);
    EXPECT_LE(turned.width, bound + 2);
    EXPECT_TRUE(std::all_of(turned.pixels.begin(), turned.pixels.end(), [](uint8_t v) { return v == 77; }));

    // A smooth picture turned by 20 degrees and back matches itself in the middle.
    Image smooth = make_image(60, 50, Colour::grey, false);
    for (int y = 0; y < 50; ++y)
        for (int x = 0; x < 60; ++x)
            smooth.row(y)[x] = static_cast<uint8_t>(128 + 100 * std::sin(x / 7.0) * std::cos(y / 9.0));
    o.angle = 20;
    o.background = 0;
    Image there = rotate(modules, smooth, o);
    o.angle = -20;
    Image back = rotate(modules, there, o);
    // The centres correspond; an odd size difference puts the original half-way
    // between two pixels of the result.
    double ox = (back.width - 60) / 2.0, oy = (back.height - 50) / 2.0;
    // Bilinear sampling of back at a fractional position, for when the size difference is odd.
    auto sample = [&](double x, double y) {
        int x0 = static_cast<int>(std::floor(x)), y0 = static_cast<int>(std::floor(y));
        double fx = x - x0, fy = y - y0;
        auto p = [&](int xx, int yy) { return double(back.row(yy)[xx]); };
        return (1 - fy) * ((1 - fx) * p(x0, y0) + fx * p(x0 + 1, y0)) + fy * ((1 - fx) * p(x0, y0 + 1) + fx * p(x0 + 1, y0 + 1));
    };
    double error = 0;
    int n = 0;
    // Only the central 30x20 is compared, away from the corners that the turns fill with
    // background.
    for (int y = 15; y < 35; ++y)
        for (int x = 15; x < 45; ++x, ++n)
            error += std::abs(sample(x + ox, y + oy) - smooth.row(y)[x]);
    EXPECT_LT(error / n, 3.0);
}

TEST(CmykThroughTheCoprocessor, TrilinearOnTheCubeAndCloseToLittleCms)
{
    ModuleSet modules;
    REQUIRE_MODULES(modules, "inkmap");
    if (!std::filesystem::exists(test::printer_profile()))
        GTEST_SKIP() << "no CMYK profile (install libgs-common)";
    Image in = read_image(test::sample("chelsea.png")); // 451 wide: odd
    CmykOptions o;
    o.output_profile = read_profile(test::printer_profile());
    // Metadata is added to check that the XMP packet and the resolution carry over to the CMYK
    // result.
    in.xmp = "<x:xmpmeta xmlns:x='adobe:ns:meta/'/>";
    in.resolution = {300, 150};
    Image out = to_cmyk(modules, in, o);
    ASSERT_EQ(out.colour, Colour::cmyk);
    EXPECT_EQ(out.icc_profile, o.output_profile);
    EXPECT_EQ(out.xmp, in.xmp);
    EXPECT_EQ(out.resolution, in.resolution);

    auto cube = build_colour_cube(o.output_profile, Intent::perceptual);
    auto lab = lab_from_image(in, in.icc_profile); // the photograph's embedded profile, as to_cmyk takes it
    cmsHPROFILE labp = cmsCreateLab4Profile(nullptr);
    cmsHPROFILE printer = cmsOpenProfileFromMem(o.output_profile.data(), static_cast<cmsUInt32Number>(o.output_profile.size()));
    cmsHTRANSFORM t = cmsCreateTransform(labp, TYPE_Lab_DBL, printer, TYPE_CMYK_8, INTENT_PERCEPTUAL, 0);
    int worst_lcms = 0;
    double total_lcms = 0;
    for (size_t p = 0; p < size_t(in.width) * in.height; ++p) {
        const uint8_t *v = &lab[p * 3];
        // The low 3 bits of each Lab byte are the position between grid points in eighths.
        int f[3] = {v[0] & 7, v[1] & 7, v[2] & 7};
        // The grid index is the byte shifted right by 3. The cube has 33 points per axis and 4
        // inks, giving strides of 4, 33*4 = 132 and 33*33*4 = 4356.
        const uint8_t *base = &cube[4356 * (v[0] >> 3) + 132 * (v[1] >> 3) + 4 * (v[2] >> 3)];
        // The bytes become Lab for littleCMS: L scaled to 0–100, with a and b offset by 128.
        double exact[3] = {v[0] * 100.0 / 255, v[1] - 128.0, v[2] - 128.0};
        uint8_t reference[4];
        cmsDoTransform(t, exact, reference, 1);
        for (int c = 0; c < 4; ++c) {
            int sum = 0;
            for (int corner = 0; corner < 8; ++corner) {
                int bl = corner >> 2 & 1, ba = corner >> 1 & 1, bb = corner & 1;
                // The weights of the eight corners sum to 8*8*8 = 512, so (sum+256)>>9 rounds.
                // With all fractions 0, corner 0 gets all 512 and its value is returned exactly.
                int weight = (bl ? f[0] : 8 - f[0]) * (ba ? f[1] : 8 - f[1]) * (bb ? f[2] : 8 - f[2]);
                sum += base[4356 * bl + 132 * ba + 4 * bb + c] * weight;
            }
            int got = out.pixels[p * 4 + c];
            // The module must equal the trilinear lookup exactly; the comparison with littleCMS is
            // only accumulated and bounded after the loop.
            ASSERT_EQ(got, (sum + 256) >> 9) << "pixel " << p << " channel " << c;
            worst_lcms = std::max(worst_lcms, std::abs(got - reference[c]));
            total_lcms += std::abs(got - reference[c]);
        }
    }
    cmsDeleteTransform(t);
    cmsCloseProfile(printer);
    cmsCloseProfile(labp);
    // The cube's 33 grid points per axis against littleCMS's own transform.
    double mean_lcms = total_lcms / (in.width * in.height * 4.0);
    std::printf("cmyk against littleCMS: worst %d levels, mean %.3f\n", worst_lcms, mean_lcms);
    EXPECT_LE(worst_lcms, 16);
    EXPECT_LT(mean_lcms, 1.0);
}

// Over several bands and an odd width: the inks are those of the same pixels
// without alpha, and alpha is the fifth sample as it stands.
TEST(CmykThroughTheCoprocessor, AlphaIsTheFifthSample)
{
    ModuleSet modules;
    REQUIRE_MODULES(modules, "inkmap");
    if (!std::filesystem::exists(test::printer_profile()))
        GTEST_SKIP() << "no CMYK profile (install libgs-common)";
    Image in = photo(133, 2 * band_rows + 7, true);
    CmykOptions o;
    o.output_profile = read_profile(test::printer_profile());
    Image out = to_cmyk(modules, in, o);
    // The same pixels without alpha give the reference inks.
    Image plain = to_cmyk(modules, without_alpha(in), o);
    ASSERT_TRUE(out.alpha);
    ASSERT_EQ(out.channels(), 5);
    for (int y = 0; y < in.height; ++y)
        for (int x = 0; x < in.width; ++x) {
            // The four inks of each pixel must match the ones produced without alpha.
            ASSERT_TRUE(std::equal(plain.row(y) + x * 4, plain.row(y) + x * 4 + 4, out.row(y) + x * 5)) << x << "," << y;
            // The fifth sample is the input's alpha byte, unchanged.
            ASSERT_EQ(out.row(y)[x * 5 + 4], in.row(y)[x * 4 + 3]) << x << "," << y;
        }
}

TEST(ModuleRefusals, NullInitTellsUnusableLibraryFromRefusedParameters)
{
    ModuleSet modules;
    REQUIRE_MODULES(modules, "biplex");
    try {
        // A half-width of 51 goes with 2*51+1 = 103 kernel bytes, and biplex refuses it with the
        // given text in its message.
        std::vector<uint8_t> kernel(103, 1);
        modules.get("biplex").init<long_area_entry, biplex_init>("half 51", kernel.data(), 51);
        FAIL() << "half 51 was taken";
    } catch (const Error &e) {
        EXPECT_STREQ(e.what(), "biplex: parameters refused: half 51");
    }
    if (!std::filesystem::exists(EDGELIFT_WITHOUT_ACCESS_LIBRARY))
        GTEST_SKIP() << "no edgelift variant without an access library";
    // The variant is opened directly, and dlerror explains a failed load.
    void *handle = dlopen(EDGELIFT_WITHOUT_ACCESS_LIBRARY, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(handle, nullptr) << dlerror();
    Module edgelift("edgelift", EDGELIFT_WITHOUT_ACCESS_LIBRARY, handle);
    try {
        edgelift.init<area_entry, edgelift_init>("amount 100%", 100, 0);
        FAIL() << "init without an access library succeeded";
    } catch (const Error &e) {
        // Only the start of the message is fixed; anything after the prefix may vary.
        EXPECT_EQ(std::string(e.what()).rfind("edgelift: coprocessor access library unavailable", 0), 0u) << e.what();
    }
}
