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
