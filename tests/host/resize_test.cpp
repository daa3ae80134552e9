// resize: the plan for a table of factors (pure, no modules), its runs through the
// modules against a plain C++ run of the same plan, a zone plate's aliasing and
// kept detail against a double-precision reference, one-axis jobs and thumbnails.
#include "error.h"
#include "image_file.h"
#include "operations.h"
#include "resize_plan.h"
#include "test_files.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <numbers>

using namespace imageops;

namespace {

ResizeOptions to_size(int width, int height, Filter filter = Filter::lanczos3)
{
    ResizeOptions o;
    o.width = width;
    o.height = height;
    o.filter = filter;
    return o;
}

ResizeOptions by_factor(double scale, Filter filter = Filter::lanczos3)
{
    ResizeOptions o;
    o.scale = scale;
    o.filter = filter;
    return o;
}

// "across prefilter lanczos-2.67 x1.500 8", one pass a line: axis, role, kernel,
// step and taps.
std::string describe(const ResizePlan &plan)
{
    std::string out;
    for (const auto &p : plan.passes) {
        char kernel[32];
        if (p.role == PassRole::prefilter)
            std::snprintf(kernel, sizeof kernel, "lanczos-%.2f", p.lobes);
        else if (p.fitted)
            std::snprintf(kernel, sizeof kernel, "least-squares");
        else
            std::snprintf(kernel, sizeof kernel, "%s", filter_name(p.filter));
        const char *role = p.role == PassRole::box ? "box" : p.role == PassRole::prefilter ? "prefilter" : "final";
        char line[96];
        std::snprintf(line, sizeof line, "%s %s %s x%.3f %d\n", p.axis == Axis::across ? "across" : "down", role,
                      kernel, p.step, p.bank.taps);
        out += line;
    }
    return out;
}

uint8_t clamp8(long v) { return static_cast<uint8_t>(std::clamp(v, 0L, 255L)); }

// Q14 to the Q15 lanes the resampling images weigh with.
int lane(int16_t q14) { return q14 == 0x4000 ? 0x7fff : int16_t(q14 * 2); }

// One channel as a plain grid, read past its edges as the border mode says.
struct Grid {
    int width = 0, height = 0;
    std::vector<uint8_t> v;
    int at(int x, int y, const BorderOptions &edges) const
    {
        if (edges.border == Border::constant && (x < 0 || y < 0 || x >= width || y >= height))
            return edges.constant;
        return v[size_t(border_source(y, height, edges.border)) * width + border_source(x, width, edges.border)];
    }
};

// A pass as the resampling images compute it: the bank's lanes over the taps that
// start taps/2 - 1 before each position, rounded once.
Grid run_pass(const ResizePass &pass, const Grid &in, const BorderOptions &edges)
{
    bool across = pass.axis == Axis::across;
    Grid out{across ? pass.out_size : in.width, across ? in.height : pass.out_size, {}};
    out.v.resize(size_t(out.width) * out.height);
    int taps = pass.bank.taps;
    for (int y = 0; y < out.height; ++y)
        for (int x = 0; x < out.width; ++x) {
            int i = across ? x : y;
            int base = pass.table.positions[i] - taps / 2 + 1;
            long s = 0;
            for (int k = 0; k < taps; ++k)
                s += long(lane(pass.bank.at(pass.table.phases[i], k))) *
                     (across ? in.at(base + k, y, edges) : in.at(x, base + k, edges));
            out.v[size_t(y) * out.width + x] = clamp8((s + 16384) >> 15);
        }
    return out;
}

// The whole plan in plain C++, channel by channel.
Image run_plan(const ResizePlan &plan, const Image &in, const BorderOptions &edges)
{
    Image out = make_image(plan.out_width, plan.out_height, in.colour, in.alpha);
    int ch = in.channels();
    for (int c = 0; c < ch; ++c) {
        Grid g{in.width, in.height, {}};
        for (int y = 0; y < in.height; ++y)
            for (int x = 0; x < in.width; ++x)
                g.v.push_back(in.row(y)[x * ch + c]);
        for (const auto &pass : plan.passes)
            g = run_pass(pass, g, edges);
        for (int y = 0; y < g.height; ++y)
            for (int x = 0; x < g.width; ++x)
                out.row(y)[x * ch + c] = g.v[size_t(y) * g.width + x];
    }
    return out;
}

} // namespace

TEST(ResizePlan, PassesForATableOfFactors)
{
    struct Case {
        int width, height;
        ResizeOptions options;
        const char *passes;
    } cases[] = {
        {400, 300, to_size(400, 300), ""},
        {400, 300, to_size(800, 600), "across final lanczos3 x0.500 6\ndown final lanczos3 x0.500 6\n"},
        {400, 300, to_size(300, 300), "across final lanczos3 x1.333 8\n"},
        // Lanczos-3 beyond 4/3 and up to 2x: one pass of the least-squares bank.
        {1000, 1000, by_factor(0.7), "across final least-squares x1.429 8\ndown final least-squares x1.429 8\n"},
        {400, 400, by_factor(0.5), "across final least-squares x2.000 8\ndown final least-squares x2.000 8\n"},
        // Beyond 2x, a chain whose last pass may be the least-squares bank: 2.5 as
        // two passes of 1.58.
        {400, 400, by_factor(0.4), "across prefilter lanczos-2.53 x1.581 8\nacross final least-squares x1.581 8\n..."},
        // Cubics reach 2x in one pass.
        {400, 400, by_factor(0.5, Filter::catmull_rom), "across final catmull-rom x2.000 8\ndown final catmull-rom x2.000 8\n"},
        // Each axis by its own factor, the stronger reduction first.
        {400, 400, to_size(300, 100, Filter::mitchell), "down prefilter lanczos-2.52 x1.587 8\ndown prefilter lanczos-2.52 x1.587 8\n"
                                                        "down final mitchell x1.587 8\nacross final mitchell x1.333 6\n"},
        // 1/10: a 4x box on each axis, then 2.5 filtered.
        {1000, 1000, by_factor(0.1, Filter::lanczos2),
         "across box box x4.000 4\ndown box box x4.000 4\nacross prefilter lanczos-2.53 x1.581 8\n"
         "across final lanczos2 x1.581 8\n..."},
        // 1/5: a 2x box, then 2.5 in two passes of 1.58.
        {1000, 10, to_size(200, 10), "across box box x2.000 2\nacross prefilter lanczos-2.53 x1.581 8\n"
                                     "across final least-squares x1.581 8\n"},
        // A 64-pixel thumbnail of a 4480-pixel row: two boxes of 4, then 4.375 filtered.
        {4480, 1, to_size(64, 1, Filter::catmull_rom),
         "across box box x4.000 4\nacross box box x4.000 4\nacross prefilter lanczos-2.45 x1.636 8\n"
         "across prefilter lanczos-2.45 x1.636 8\nacross final catmull-rom x1.636 8\n"},
        // Enlarging one axis, reducing the other: the reduction first.
        {100, 100, to_size(300, 50, Filter::triangle), "down final triangle x2.000 4\nacross final triangle x0.333 2\n"},
    };
    for (const auto &c : cases) {
        ResizePlan plan = plan_resize(c.width, c.height, c.options);
        std::string got = describe(plan), want = c.passes;
        if (want.ends_with("..."))
            got = got.substr(0, std::min(got.size(), want.size() - 3)) + "...";
        EXPECT_EQ(got, want) << c.width << "x" << c.height;
    }
}

TEST(ResizePlan, EveryFactorFitsTheResamplersAndLandsOnTheExactGeometry)
{
    const Filter filters[] = {Filter::box,     Filter::triangle, Filter::catmull_rom,
                              Filter::mitchell, Filter::lanczos2, Filter::lanczos3};
    for (Filter f : filters)
        for (int n : {1, 2, 3, 7, 100, 451, 4480})
            for (int m : {1, 2, 5, 64, 99, 300, 1000, 5000}) {
                if (m > 50 * n)
                    continue;
                SCOPED_TRACE(std::string(filter_name(f)) + " " + std::to_string(n) + " -> " + std::to_string(m));
                ResizePlan plan = plan_resize(n, 3, to_size(m, 3, f));
                double grid = 1;
                int size = n;
                for (const auto &p : plan.passes) {
                    ASSERT_EQ(p.axis, Axis::across);
                    EXPECT_LE(p.bank.taps, 8);
                    EXPECT_LE(widest_window(p), 64);
                    EXPECT_EQ(p.in_size, size);
                    double most = p.fitted                        ? 2
                                  : p.role == PassRole::box       ? 4
                                  : p.role == PassRole::prefilter ? 2
                                                                  : max_pass_step(f, p.axis);
                    EXPECT_LE(p.step, most + 1e-9);
                    grid *= p.step;
                    size = p.out_size;
                }
                EXPECT_EQ(size, m);
                if (m != n) {
                    EXPECT_NEAR(grid, double(n) / m, 1e-9 * n);
                }
                // The same along the columns, within 32 rows for 8 output rows.
                ResizePlan down = plan_resize(3, n, to_size(3, m, f));
                for (const auto &p : down.passes)
                    EXPECT_LE(widest_window(p), 32);
            }
    // Sides drawn at random over the whole range: plan_resize checks every pass's
    // window itself and throws where one would not fit.
    uint32_t seed = 7;
    auto draw = [&seed](int most) {
        seed = seed * 1103515245 + 12345;
        return 1 + static_cast<int>((seed >> 8) % uint32_t(most));
    };
    for (int i = 0; i < 200; ++i) {
        int n = draw(32000), m = draw(std::min(32000, 50 * n));
        Filter f = filters[draw(6) - 1];
        EXPECT_NO_THROW(plan_resize(n, 2, to_size(m, 2, f))) << filter_name(f) << " " << n << " -> " << m;
        EXPECT_NO_THROW(plan_resize(2, n, to_size(2, m, f))) << filter_name(f) << " " << n << " -> " << m;
    }
}

TEST(ResizePlan, SizesAndFactorsItRefuses)
{
    EXPECT_THROW(plan_resize(10, 10, to_size(0, 5)), Error);
    EXPECT_THROW(plan_resize(10, 10, to_size(501, 10)), Error);
    EXPECT_THROW(plan_resize(10, 10, by_factor(50.5)), Error);
    EXPECT_THROW(plan_resize(40000, 10, to_size(100, 10)), Error);
    EXPECT_NO_THROW(plan_resize(10, 10, to_size(500, 500)));
    // A factor too small for a side gives one pixel spanning the whole side.
    ResizePlan tiny = plan_resize(451, 300, by_factor(0.001));
    EXPECT_EQ(tiny.out_width, 1);
    EXPECT_EQ(tiny.out_height, 1);
    EXPECT_DOUBLE_EQ(tiny.step_x, 451);
    // Otherwise the factor is kept exact, whatever the rounded size.
    ResizePlan tenth = plan_resize(4481, 1000, by_factor(0.1));
    EXPECT_EQ(tenth.out_width, 448);
    EXPECT_DOUBLE_EQ(tenth.step_x, 10);
}

TEST(ResizeThroughTheCoprocessor, EveryPlanMatchesItsPlainRunExactly)
{
    ModuleSet modules;
    REQUIRE_MODULES(modules, "hscale", "vscale");
    Image in = test::pattern_image(90, 76, Colour::rgb, true);
    struct Case {
        ResizeOptions options;
        BorderOptions edges;
    } cases[] = {
        {to_size(180, 152), {}},
        {to_size(67, 51, Filter::catmull_rom), {Border::mirror, 0}},
        {to_size(45, 38, Filter::lanczos2), {}},
        {to_size(30, 76, Filter::triangle), {Border::constant, 200}},
        {by_factor(0.7), {}},
        {by_factor(0.4), {Border::constant, 30}},
        {by_factor(0.11, Filter::mitchell), {Border::mirror, 0}},
        {to_size(13, 150, Filter::box), {}},
    };
    for (auto c : cases) {
        c.options.edges = c.edges;
        ResizePlan plan = plan_resize(in.width, in.height, c.options);
        SCOPED_TRACE(describe(plan));
        Image got = resize(modules, in, c.options);
        Image want = run_plan(plan, in, c.edges);
        ASSERT_EQ(got.width, want.width);
        ASSERT_EQ(got.height, want.height);
        EXPECT_TRUE(got.pixels == want.pixels);
    }
}

namespace {

// A zone plate: 127.5 + 120 cos(pi r^2 / n) about the centre, whose frequency
// along each axis grows from 0 at the centre to the source's Nyquist limit
// (half a cycle a pixel) at the edges.
double zone(double x, double y, int n)
{
    double dx = x - (n - 1) / 2.0, dy = y - (n - 1) / 2.0;
    return 127.5 + 120 * std::cos(std::numbers::pi * (dx * dx + dy * dy) / n);
}

Image zone_plate(int n)
{
    Image z = make_image(n, n, Colour::grey, false);
    for (int y = 0; y < n; ++y)
        for (int x = 0; x < n; ++x)
            z.row(y)[x] = static_cast<uint8_t>(std::lround(zone(x, y, n)));
    return z;
}

struct ZoneMeasure {
    double aliasing; // RMS of the result where either axis's frequency is at or above its Nyquist limit
    double detail;   // the result's share of the ideal below 0.8 of that limit
};

// Output pixel (x, y) samples the plate at ((x + 0.5) step - 0.5, ...), step being
// the inverse of the factor; the ideal
// result there is the plate itself below the output's Nyquist limit and flat grey
// above it. Four pixels at each edge are left out.
ZoneMeasure measure(const std::vector<double> &out, int m, int n, double step)
{
    double nyquist = 0.5 / step;
    double alias = 0, kept = 0, ideal = 0;
    int aliased = 0;
    for (int y = 4; y < m - 4; ++y)
        for (int x = 4; x < m - 4; ++x) {
            double cx = (x + 0.5) * step - 0.5, cy = (y + 0.5) * step - 0.5;
            double f = std::max(std::fabs(cx - (n - 1) / 2.0), std::fabs(cy - (n - 1) / 2.0)) / n;
            double v = out[size_t(y) * m + x] - 127.5, z = zone(cx, cy, n) - 127.5;
            if (f >= nyquist) {
                alias += v * v;
                ++aliased;
            } else if (f < 0.8 * nyquist) {
                kept += v * z;
                ideal += z * z;
            }
        }
    return {std::sqrt(alias / aliased), kept / ideal};
}

// Lanczos-3 widened by the reduction, in double precision and in one pass per
// axis with every tap it needs: what the best one-pass resamplers compute.
std::vector<double> lanczos3_reference(const Image &in, int m, double step)
{
    int n = in.width;
    double support = 3 * step;
    auto weight = [&](double d) {
        double x = std::fabs(d / step);
        auto sinc = [](double t) { return t < 1e-12 ? 1.0 : std::sin(std::numbers::pi * t) / (std::numbers::pi * t); };
        return x < 3 ? sinc(x) * sinc(x / 3) : 0.0;
    };
    auto resample = [&](auto sample) {
        std::vector<double> out(m);
        for (int i = 0; i < m; ++i) {
            double c = (i + 0.5) * step - 0.5, sum = 0, total = 0;
            for (int j = static_cast<int>(std::ceil(c - support)); j <= c + support; ++j) {
                double w = weight(j - c);
                sum += w * sample(std::clamp(j, 0, n - 1));
                total += w;
            }
            out[i] = sum / total;
        }
        return out;
    };
    std::vector<double> across(size_t(n) * m), out(size_t(m) * m);
    for (int y = 0; y < n; ++y) {
        auto row = resample([&](int x) { return double(in.row(y)[x]); });
        for (int x = 0; x < m; ++x)
            across[size_t(y) * m + x] = row[x];
    }
    for (int x = 0; x < m; ++x) {
        auto col = resample([&](int y) { return across[size_t(y) * m + x]; });
        for (int y = 0; y < m; ++y)
            out[size_t(y) * m + x] = col[y];
    }
    return out;
}

} // namespace

TEST(ResizeThroughTheCoprocessor, ZonePlateAliasesNoMoreThanAWidenedLanczos3AndKeepsItsDetail)
{
    ModuleSet modules;
    REQUIRE_MODULES(modules, "hscale", "vscale");
    const int n = 256;
    Image plate = zone_plate(n);
    for (double factor : {0.7, 0.5, 0.4, 0.25}) {
        SCOPED_TRACE(factor);
        Image small = resize(modules, plate, by_factor(factor));
        int m = small.width;
        double step = 1 / factor;
        ZoneMeasure got = measure(std::vector<double>(small.pixels.begin(), small.pixels.end()), m, n, step);
        ZoneMeasure best = measure(lanczos3_reference(plate, m, step), m, n, step);
        EXPECT_LE(got.aliasing, best.aliasing) << "reference " << best.aliasing;
        EXPECT_GE(got.detail, best.detail - 0.01) << "reference " << best.detail;
        EXPECT_LE(got.detail, 1.05);
    }
}

TEST(ResizeThroughTheCoprocessor, AOneAxisJobLeavesTheOtherAxisAsItWas)
{
    ModuleSet modules;
    REQUIRE_MODULES(modules, "hscale", "vscale");
    Image in = test::pattern_image(120, 90, Colour::rgb, false);
    auto column = [](const Image &im, int x) {
        Image c = make_image(1, im.height, im.colour, im.alpha);
        for (int y = 0; y < im.height; ++y)
            std::copy_n(im.row(y) + x * im.channels(), im.channels(), c.row(y));
        return c;
    };
    auto row = [](const Image &im, int y) {
        Image r = make_image(im.width, 1, im.colour, im.alpha);
        std::copy_n(im.row(y), im.row_bytes(), r.row(0));
        return r;
    };
    // Down to a tenth of the height: every column is what that column alone gives.
    Image low = resize(modules, in, to_size(120, 9));
    for (int x : {0, 1, 59, 119}) {
        Image alone = resize(modules, column(in, x), to_size(1, 9));
        EXPECT_TRUE(column(low, x).pixels == alone.pixels) << "column " << x;
    }
    // A third of the width: every row is what that row alone gives.
    Image narrow = resize(modules, in, to_size(40, 90));
    for (int y : {0, 45, 89}) {
        Image alone = resize(modules, row(in, y), to_size(40, 1));
        EXPECT_TRUE(row(narrow, y).pixels == alone.pixels) << "row " << y;
    }
    // Rows that are all alike stay byte for byte the source row.
    Image striped = make_image(120, 90, Colour::grey, false);
    for (int y = 0; y < 90; ++y)
        std::copy_n(in.row(0), 120, striped.row(y));
    Image flat_low = resize(modules, striped, to_size(120, 2));
    for (int y = 0; y < 2; ++y)
        EXPECT_TRUE(std::equal(in.row(0), in.row(0) + 120, flat_low.row(y))) << "row " << y;
}

TEST(ResizeThroughTheCoprocessor, ThumbnailsDownToOnePixelKeepTheMean)
{
    ModuleSet modules;
    REQUIRE_MODULES(modules, "hscale", "vscale");
    Image cat = read_image(test::sample("chelsea.png"));
    double mean[3] = {};
    for (size_t i = 0; i < cat.pixels.size(); ++i)
        mean[i % 3] += cat.pixels[i] / (cat.pixels.size() / 3.0);
    struct Case {
        ResizeOptions options;
        int width, height;
        double within;
    } cases[] = {{to_size(64, 43), 64, 43, 3}, {to_size(8, 5), 8, 5, 3}, {to_size(1, 1), 1, 1, 12},
                 {by_factor(0.001), 1, 1, 12}, {to_size(451, 1), 451, 1, 12}};
    for (const auto &c : cases) {
        Image small = resize(modules, cat, c.options);
        ASSERT_EQ(small.width, c.width);
        ASSERT_EQ(small.height, c.height);
        for (int ch = 0; ch < 3; ++ch) {
            double got = 0;
            for (size_t i = ch; i < small.pixels.size(); i += 3)
                got += small.pixels[i] / (small.pixels.size() / 3.0);
            EXPECT_NEAR(got, mean[ch], c.within) << c.width << "x" << c.height << " channel " << ch;
        }
    }
    // Flat stays flat, at any size, from sides of one and two pixels too.
    for (auto [w, h, tw, th] : {std::array{200, 150, 1, 1}, {200, 150, 3, 1}, {2, 1, 1, 1}, {1, 1, 1, 1}, {1, 2, 50, 1}}) {
        Image flat = make_image(w, h, Colour::grey, false);
        std::fill(flat.pixels.begin(), flat.pixels.end(), 137);
        Image small = resize(modules, flat, to_size(tw, th));
        EXPECT_TRUE(std::all_of(small.pixels.begin(), small.pixels.end(), [](uint8_t v) { return v == 137; }))
            << w << "x" << h << " to " << tw << "x" << th;
    }
}
