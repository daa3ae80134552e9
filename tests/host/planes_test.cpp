// Planes: alignment the modules rely on, the three border modes, and moving
// channels in and out of planes.
#include "plane.h"
#include "test_files.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

using namespace imageops;

TEST(Planes, ColumnZeroAndStrideAreEightByteAligned)
{
    for (int width : {1, 7, 451}) {
        Plane p(width, 5, 13, 3);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(p.row(0)) % 8, 0u);
        EXPECT_EQ(p.stride() % 8, 0);
        EXPECT_GE(p.margin_x(), 13);
        EXPECT_GE(p.stride(), width + 2 * p.margin_x());
    }
}

TEST(Planes, BorderSourcesFollowTheirMode)
{
    struct Case {
        Border border;
        int n;
        int i;
        int source;
    } cases[] = {
        {Border::replicate, 5, -3, 0}, {Border::replicate, 5, 7, 4},   {Border::replicate, 5, 2, 2},
        {Border::mirror, 5, -1, 1},    {Border::mirror, 5, -4, 4},     {Border::mirror, 5, -5, 3},
        {Border::mirror, 5, 5, 3},     {Border::mirror, 5, 12, 4},     {Border::mirror, 1, -3, 0},
        {Border::mirror, 2, -3, 1},    {Border::mirror, 2, 2, 0},
    };
    for (auto c : cases)
        EXPECT_EQ(border_source(c.i, c.n, c.border), c.source) << int(c.border) << " n " << c.n << " i " << c.i;
}

TEST(Planes, MarginsFilledAllAround)
{
    Plane p(3, 2, 8, 2);
    uint8_t v = 10;
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 3; ++x)
            p.row(y)[x] = v++;
    p.fill_margins(Border::replicate);
    EXPECT_EQ(p.at(-8, -2), 10);
    EXPECT_EQ(p.at(5, 3), 15);
    EXPECT_EQ(p.at(-1, 1), 13);
    p.fill_margins(Border::mirror);
    EXPECT_EQ(p.at(-1, 0), 11);
    EXPECT_EQ(p.at(3, -1), 14); // row -1 mirrors row 1, column 3 mirrors column 1
    p.fill_margins(Border::constant, 99);
    EXPECT_EQ(p.at(-8, -2), 99);
    EXPECT_EQ(p.at(p.stride() - p.margin_x() - 1, 3), 99);
    EXPECT_EQ(p.at(0, 0), 10);
}

TEST(Planes, ChannelsSplitAndMergedTogetherAsOneAtATime)
{
    // Every layout, with the leading channels only (alpha left out) where there are
    // more than one; widths that end mid-vector.
    struct Case {
        Colour colour;
        bool alpha;
        int planes;
    } cases[] = {
        {Colour::grey, false, 1}, {Colour::grey, true, 1}, {Colour::grey, true, 2},
        {Colour::rgb, false, 3},  {Colour::rgb, true, 3},  {Colour::rgb, true, 4},
        {Colour::cmyk, false, 4}, {Colour::cmyk, true, 4}, {Colour::cmyk, true, 5},
    };
    for (const auto &c : cases)
        for (int width : {1, 17, 67}) {
            SCOPED_TRACE(testing::Message() << int(c.colour) << " alpha " << c.alpha << " planes " << c.planes
                                            << " width " << width);
            Image image = test::pattern_image(width, 3, c.colour, c.alpha);
            std::vector<Plane> together, alone;
            for (int p = 0; p < c.planes; ++p) {
                together.emplace_back(width, 3, 8, 0);
                alone.emplace_back(width, 3, 8, 0);
                plane_from_channel(image, p, alone.back());
            }
            planes_from_channels(image, together);
            for (int p = 0; p < c.planes; ++p)
                for (int y = 0; y < 3; ++y)
                    ASSERT_EQ(0, std::memcmp(together[p].row(y), alone[p].row(y), size_t(width)));

            // Back into an image whose other channels must stay as they were.
            for (Plane &p : together)
                for (int y = 0; y < 3; ++y)
                    for (int x = 0; x < width; ++x)
                        p.row(y)[x] = uint8_t(p.row(y)[x] ^ 0x5a);
            Image merged = image, expected = image;
            channels_from_planes(together, merged);
            for (int p = 0; p < c.planes; ++p)
                channel_from_plane(together[p], expected, p);
            EXPECT_EQ(merged.pixels, expected.pixels);
        }
}

// A band's planes hold, margins and context rows included, the bytes that planes
// of the whole image hold at the same places: bands at the top, the middle and the
// bottom, context rows beyond the image (more than its height), and a set of planes
// reused from band to band as the filters reuse it.
TEST(Planes, BandFromChannelsMatchesWholePlanes)
{
    struct Case {
        Border border;
        int height, margin_y;
        bool alpha;
    } cases[] = {
        {Border::replicate, 9, 2, false}, {Border::mirror, 9, 3, true},  {Border::constant, 9, 2, false},
        {Border::mirror, 2, 5, false},    {Border::replicate, 1, 4, true}, {Border::constant, 3, 6, true},
    };
    const int width = 13, band = 4;
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << "border " << int(c.border) << " height " << c.height << " margin "
                                        << c.margin_y << " alpha " << c.alpha);
        Image image = test::pattern_image(width, c.height, Colour::rgb, c.alpha);
        std::vector<Plane> whole, bands;
        for (int p = 0; p < 3; ++p) {
            whole.emplace_back(width, c.height, 9, c.margin_y);
            bands.emplace_back(width, band, 9, c.margin_y);
        }
        planes_from_channels(image, whole);
        for (Plane &p : whole)
            p.fill_margins(c.border, 77);
        for (int y0 = 0; y0 < c.height; y0 += band) {
            const int rows = std::min(band, c.height - y0);
            band_from_channels(image, y0, rows, bands, c.border, 77);
            for (int p = 0; p < 3; ++p)
                for (int r = -c.margin_y; r < rows + c.margin_y; ++r)
                    ASSERT_EQ(0, std::memcmp(bands[p].row(r) - bands[p].margin_x(),
                                             whole[p].row(y0 + r) - whole[p].margin_x(), size_t(whole[p].stride())))
                        << "plane " << p << " band at " << y0 << " row " << r;
        }
    }
}
