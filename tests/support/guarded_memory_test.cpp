/*
 * Checks the guarded memory helpers. Each parameterized plane layout is filled and read back over
 * all its margins. Its readable ends are matched against at(), and death tests read just past the
 * chosen end to show that the guard faults. Further tests change single bytes in each kind of
 * outside region and expect untouched_outside_area() or untouched_outside() to notice.
 */
#include "guarded_memory.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>

using namespace test_support;

namespace {

uint8_t read_byte(const uint8_t *p)
{
    // The volatile access keeps the load from being optimized away, so the death tests really
    // touch the address.
    return *static_cast<const volatile uint8_t *>(p);
}

struct PlaneCase {
    int width, height, stride;
    Margins margins;
    int residue;
    Exact exact;
};

void PrintTo(const PlaneCase &c, std::ostream *os)
{
    *os << c.width << "x" << c.height << " stride " << c.stride << " residue " << c.residue;
}

std::string case_name(const testing::TestParamInfo<PlaneCase> &info)
{
    const PlaneCase &c = info.param;
    // Gives names such as "48x33_stride64_residue3_end"; a negative residue adds nothing.
    return std::to_string(c.width) + "x" + std::to_string(c.height) + "_stride" + std::to_string(c.stride) +
           (c.residue < 0 ? std::string() : "_residue" + std::to_string(c.residue)) +
           (c.exact == Exact::end ? "_end" : "_start");
}

class GuardedPlaneTest : public testing::TestWithParam<PlaneCase> {};

} // namespace

TEST_P(GuardedPlaneTest, MarginsAreUsableAndTheExactEndFaults)
{
    // Under this style gtest re-executes the test binary for each death test instead of forking
    // the running process.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const PlaneCase &c = GetParam();
    GuardedPlane plane(c.width, c.height, c.stride, c.margins, c.residue, c.exact);
    const Margins &m = c.margins;

    // Every readable pixel can be written and read back.
    plane.fill([](int r, int col) { return static_cast<uint8_t>(r * 31 + col); });
    for (int r = -m.top; r < c.height + m.bottom; ++r)
        for (int col = -m.left; col < c.width + m.right; ++col)
            ASSERT_EQ(plane(r, col), static_cast<uint8_t>(r * 31 + col)) << r << "," << col;

    // The first case has readable_end at at(71, 105): one past column width + right - 1 of the
    // last bottom margin row.
    EXPECT_EQ(plane.readable_begin(), plane.at(-m.top, -m.left));
    EXPECT_EQ(plane.readable_end(), plane.at(c.height + m.bottom - 1, c.width + m.right));
    if (c.residue >= 0) {
        EXPECT_EQ(reinterpret_cast<uintptr_t>(plane.origin()) % 8, static_cast<uintptr_t>(c.residue));
    }

    if (c.residue < 0 && c.exact == Exact::end) {
        // Without a residue the run ends exactly at the guard, so its first byte past the end
        // faults.
        EXPECT_DEATH(read_byte(plane.readable_end()), "");
    }
    if (c.residue < 0 && c.exact == Exact::start) {
        EXPECT_DEATH(read_byte(plane.readable_begin() - 1), "");
    }
    // Placed by residue, the exact end is at most 7 bytes from its guard.
    if (c.residue >= 0 && c.exact == Exact::end) {
        EXPECT_DEATH(read_byte(plane.readable_end() + 7), "");
    }
    if (c.residue >= 0 && c.exact == Exact::start) {
        // The start lead is mod8(...) and so at most 7, which puts readable_begin() - 8 before the
        // span, in the leading guard.
        EXPECT_DEATH(read_byte(plane.readable_begin() - 8), "");
    }
}

// 100 + 3 + 5 = 108 of stride 112 leaves 4 bytes between rows, 5000x3 spans several pages, and 1x1
// is the smallest run.
INSTANTIATE_TEST_SUITE_P(Layouts, GuardedPlaneTest,
                         testing::Values(PlaneCase{100, 70, 112, {2, 2, 3, 5}, -1, Exact::end},
                                         PlaneCase{100, 70, 112, {2, 2, 3, 5}, -1, Exact::start},
                                         PlaneCase{5000, 3, 5000, {}, -1, Exact::end},
                                         PlaneCase{1, 1, 1, {}, -1, Exact::end},
                                         PlaneCase{48, 33, 64, {4, 4, 4, 4}, 0, Exact::end},
                                         PlaneCase{48, 33, 64, {4, 4, 4, 4}, 3, Exact::end},
                                         PlaneCase{48, 33, 64, {4, 4, 4, 4}, 7, Exact::start},
                                         PlaneCase{17, 9, 40, {1, 0, 0, 1}, 5, Exact::start}),
                         case_name);

TEST(GuardedPlane, UntouchedOutsideAreaSeesWritesOnlyOutsideTheArea)
{
    // Columns -2..11 of each row are written; columns 12..29 lie between rows, so {1, 20} below
    // falls there.
    GuardedPlane plane(10, 4, 32, {1, 1, 2, 2});
    plane.fill_random(7);

    *plane.at(0, 0) ^= 1; // inside the area: allowed
    *plane.at(3, 9) ^= 1;
    EXPECT_TRUE(plane.untouched_outside_area());
    EXPECT_FALSE(plane.untouched());

    const struct {
        int row, col;
        const char *where;
    } outside[] = {{-1, 0, "top margin"}, {4, 5, "bottom margin"}, {2, -1, "left margin"},
                   {2, 10, "right margin"}, {1, 20, "between rows"}};
    for (const auto &o : outside) {
        // A new reference each pass, so the byte restored in an earlier pass cannot count.
        plane.remember();
        *plane.at(o.row, o.col) ^= 0x40;
        EXPECT_FALSE(plane.untouched_outside_area()) << o.where;
        *plane.at(o.row, o.col) ^= 0x40;
        EXPECT_TRUE(plane.untouched_outside_area()) << o.where;
    }
}

TEST(GuardedPlane, SlackBeforeTheGuardIsChecked)
{
    // len 16 and residue 1 give 7 slack bytes, as traced in run_lead.
    GuardedPlane plane(8, 2, 8, {}, 1, Exact::end); // slack between the run and the guard
    plane.fill_random(3);
    uint8_t *slack = plane.readable_end();
    // The first slack byte lies off a page boundary, so it can be written without a fault.
    ASSERT_NE(reinterpret_cast<uintptr_t>(slack) % 4096, 0u);
    *slack ^= 0xff;
    EXPECT_FALSE(plane.untouched_outside_area());
}

TEST(GuardedBuffer, EndsOrStartsAgainstAGuardPage)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    GuardedBuffer end(2048);
    end[2047] = 1;
    // data() + 2048 is the first byte of the trailing guard.
    EXPECT_DEATH(read_byte(end.data() + 2048), "");
    GuardedBuffer start(100, Exact::start);
    start[0] = 1;
    EXPECT_DEATH(read_byte(start.data() - 1), "");
}

TEST(GuardedBuffer, UntouchedOutsideSeesAWriteBeforeTheBuffer)
{
    GuardedBuffer b(100);
    b[0] = b[99] = 0;
    EXPECT_TRUE(b.untouched_outside());
    // With 4096-byte pages, byte -1 is still in the 3996-byte lead, accessible and pattern-filled,
    // so flipping it does not fault and is noticed.
    b.data()[-1] ^= 1;
    EXPECT_FALSE(b.untouched_outside());
}
