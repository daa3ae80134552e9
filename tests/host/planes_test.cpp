// Planes: alignment the modules rely on, and the three border modes.
#include "plane.h"

#include <gtest/gtest.h>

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
