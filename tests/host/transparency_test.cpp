// Transparency around the operations: colour weighted by alpha while it is
// filtered or moved, so an edge keeps its colour; opaque images as before.
#include "alpha.h"
#include "image_job.h"
#include "test_files.h"
#include "tool_run.h"

#include <algorithm>

using namespace imageops;

namespace {

// A red disc on transparent black.
Image red_disc(int size, double radius)
{
    // All four channels start at zero, which is transparent black; only red and alpha are set
    // inside the disc.
    Image image = make_image(size, size, Colour::rgb, true);
    // The centre is (64−1)/2 = 31.5, between pixels, so the disc is symmetric on the grid.
    double c = (size - 1) / 2.0;
    for (int y = 0; y < size; ++y)
        for (int x = 0; x < size; ++x)
            if ((x - c) * (x - c) + (y - c) * (y - c) <= radius * radius) {
                image.row(y)[x * 4] = 255;
                image.row(y)[x * 4 + 3] = 255;
            }
    return image;
}

struct EdgeCount {
    int visible = 0, partly = 0;
};

// Every pixel that shows (alpha 16 or more) is pure red to within a level;
// counts the visible and the half-transparent ones.
EdgeCount expect_red_to_the_edge(const Image &out, const std::string &what)
{
    EdgeCount n;
    // The pixel data is read as four bytes per pixel, which the caller ensures by asserting the
    // result has alpha.
    for (int i = 0; i < out.width * out.height; ++i) {
        const uint8_t *p = &out.pixels[size_t(i) * 4];
        // Colour is not checked below alpha 16, where rounding of almost no coverage leaves it
        // loose.
        if (p[3] < 16)
            continue;
        ++n.visible;
        // Alpha below 240 counts as a soft edge pixel.
        n.partly += p[3] < 240;
        EXPECT_GE(p[0], 254) << what << " at " << i % out.width << "," << i / out.width << " alpha " << int(p[3]);
        EXPECT_LE(std::max(p[1], p[2]), 1) << what;
    }
    return n;
}

} // namespace

TEST(Transparency, ARedDiscKeepsItsRedToTheEdgeThroughEveryOperation)
{
    if (!test::coprocessor_ready({"biplex", "fullkern", "edgelift", "hscale", "vscale", "skew"}))
        GTEST_SKIP() << "a module or the coprocessor is not available";
    ModuleSet modules;
    Coprocessors here(modules);
    Image disc = red_disc(64, 22);
    BlurOptions blur;
    blur.sigma = 2;
    SharpenOptions sharpen;
    ConvolveOptions average;
    average.kernel = {1, 2, 1, 2, 4, 2, 1, 2, 1};
    ResizeOptions reduce;
    // 24/64 = 0.375 of the size.
    reduce.width = reduce.height = 24; // 0.37
    ShearJob rotate12, shear20;
    rotate12.rotate = true;
    rotate12.options.angle = 12;
    shear20.options.angle = 20;
    struct Case {
        std::string what;
        JobOptions job;
        bool softens; // the alpha itself is filtered: a soft edge
    } cases[] = {{"blur", blur, true},          {"sharpen", sharpen, false}, {"convolve", average, true},
                 {"resize 0.37", reduce, true}, {"rotate 12", rotate12, true}, {"shear 20", shear20, true}};
    for (const auto &c : cases) {
        Image out = run_job(here, disc, c.job);
        ASSERT_TRUE(out.alpha) << c.what;
        EdgeCount n = expect_red_to_the_edge(out, c.what);
        // The disc covers π·22² ≈ 1520 of 4096 pixels, about 37%, so an eighth still catches a
        // result where most of it is lost.
        EXPECT_GT(n.visible, out.width * out.height / 8) << c.what;
        // Sharpening leaves the alpha's hard edge alone, so only the other cases must show
        // part-transparent pixels.
        if (c.softens) {
            EXPECT_GT(n.partly, 0) << c.what << ": the alpha itself is filtered";
        }
    }
}

TEST(Transparency, OpaqueImagesComeOutAsWithoutAlpha)
{
    if (!test::coprocessor_ready({"biplex", "fullkern", "edgelift"}))
        GTEST_SKIP() << "a module or the coprocessor is not available";
    ModuleSet modules;
    Coprocessors here(modules);
    Image rgb = test::pattern_image(70, 50, Colour::rgb, false);
    // Alpha 255 everywhere must leave every colour as the plain run gives it.
    Image opaque = with_alpha(rgb);
    BlurOptions blur;
    blur.sigma = 3;
    ConvolveOptions edge;
    edge.kernel = convolve_preset("edge");
    SharpenOptions sharpen;
    for (const JobOptions &job : {JobOptions(blur), JobOptions(edge), JobOptions(sharpen)}) {
        Image plain = run_job(here, rgb, job);
        Image with = run_job(here, opaque, job);
        // The plain result gets the same full alpha added, so the two are compared byte for byte.
        EXPECT_TRUE(with_alpha(plain).pixels == with.pixels);
    }
    // Without alpha, exactly the operation itself.
    EXPECT_TRUE(run_job(here, rgb, blur).pixels == imageops::blur(modules, rgb, blur).pixels);
}

TEST(Transparency, PremultipliedAndBackAgainKeepsWhatAlphaCanHold)
{
    Image image = test::pattern_image(40, 30, Colour::rgb, true);
    Image back = unpremultiplied(premultiplied(image));
    for (size_t i = 0; i < image.pixels.size(); i += 4) {
        int a = image.pixels[i + 3];
        for (int c = 0; c < 3; ++c) {
            // One premultiplied level spans 255 / a levels of colour.
            int tolerance = a == 0 ? 255 : a == 255 ? 0 : 255 / a / 2 + 1;
            // At alpha 0 premultiplying keeps no colour, so black is expected back.
            int expected = a == 0 ? 0 : image.pixels[i + c];
            EXPECT_LE(std::abs(back.pixels[i + c] - expected), a == 0 ? 0 : tolerance) << a;
        }
    }
}

TEST(Transparency, TheNewAreaTakesTheBackgroundColourAndNoneMakesItTransparent)
{
    if (!test::coprocessor_ready({"skew"}))
        GTEST_SKIP() << "skew or the coprocessor is not available";
    ModuleSet modules;
    Coprocessors here(modules);
    Image rgb = test::pattern_image(40, 30, Colour::rgb, false);
    struct Case {
        Rgba background;
        bool alpha;           // the result has alpha
        uint8_t corner[4];    // the new area at the top right corner
    } cases[] = {{{255, 0, 0, 255}, false, {255, 0, 0, 0}},
                 {{0, 0, 0, 0}, true, {0, 0, 0, 0}},
                 {{0, 255, 0, 128}, true, {0, 255, 0, 128}}};
    for (const auto &c : cases) {
        ShearJob job;
        job.options.angle = 30; // the top row moves left: new area at its right end
        job.background = c.background;
        Image out = run_job(here, rgb, job);
        ASSERT_EQ(out.alpha, c.alpha);
        // This points at the last pixel of the top row, whose width in bytes depends on whether
        // alpha was added.
        const uint8_t *corner = out.row(0) + (out.width - 1) * out.channels();
        for (int i = 0; i < out.channels(); ++i)
            EXPECT_EQ(corner[i], c.corner[i]) << "sample " << i << " of background alpha " << int(c.background.a);
    }
}
