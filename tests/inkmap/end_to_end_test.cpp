// inkmap through the stand-in coprocessor: every output byte equals the reference
// interpolation.
#include "inkmap_planes.h"
#include "inkmap_reference.h"
#include "recording_double.h"

#include <gtest/gtest.h>

using namespace test_support;
using namespace inkmap_test;

namespace {

// One area shape per run: rows, width, the strides of the input and output planes, and a residue
// that is handed to every plane's GuardedPlane as it stands.
struct area_case {
    const char *name;
    int rows, width, src_stride, dst_stride, residue;
};

// Lets gtest print a failing case by its name rather than as raw bytes.
void PrintTo(const area_case &c, std::ostream *os) { *os << c.name; }

class InkmapEndToEnd : public ::testing::TestWithParam<area_case> {};

TEST_P(InkmapEndToEnd, EveryPixelMatchesTheReference)
{
    const area_case &c = GetParam();
    LoadedModule module(INKMAP_SO);
    // The cube seed comes from the shape, so each case interpolates in its own cube; random_area
    // gets 64 * 31 + 37 = 2021.
    const std::vector<uint8_t> cube = random_cube(uint32_t(c.width * 31 + c.rows));
    // init returns the convert entry's address, or null when it refuses, so null here means
    // nothing was bound.
    auto *convert = reinterpret_cast<inkmap_convert_fn *>(module.sym<inkmap_init_fn>("init")(cube.data()));
    ASSERT_NE(convert, nullptr) << "the stand-in did not bind";

    area_planes planes(c.rows, c.width, c.src_stride, c.dst_stride, c.residue, uint32_t(c.rows + c.width));
    // The entry returns 1 on success; the pixel loop below is only meaningful after that.
    ASSERT_EQ(planes.convert(convert), 1);
    for (int r = 0; r < c.rows; ++r)
        for (int x = 0; x < c.width; ++x) {
            // The reference works from the input bytes as they stand after the call, and
            // inputs_untouched below checks that these are still the original ones.
            const auto want = inkmap_reference::convert(cube.data(), (*planes.in[0])(r, x), (*planes.in[1])(r, x),
                                                        (*planes.in[2])(r, x));
            for (int p = 0; p < 4; ++p)
                ASSERT_EQ((*planes.out[p])(r, x), want[p]) << "plane " << p << " at " << r << "," << x;
        }
    // Beyond matching, the entry must write only inside the area's rows and widths and never into
    // its inputs.
    EXPECT_TRUE(planes.outputs_untouched_outside_area());
    EXPECT_TRUE(planes.inputs_untouched());
}

// The third lambda names each instantiation after its case, so test names read
// InkmapEndToEnd/...random_area.
INSTANTIATE_TEST_SUITE_P(Inkmap, InkmapEndToEnd,
                         ::testing::Values(area_case{"random_area", 37, 64, 70, 64, 1},
                                           area_case{"odd_width_against_guard", 11, 33, 33, 33, -1},
                                           area_case{"single_pixel", 1, 1, 1, 1, -1}),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(InkmapEndToEndTest, GridPointsAndExtremesAreExact)
{
    // Values on grid points return the cube entry itself; 255 interpolates toward
    // grid point 32.
    LoadedModule module(INKMAP_SO);
    const std::vector<uint8_t> cube = random_cube(77);
    auto *convert = reinterpret_cast<inkmap_convert_fn *>(module.sym<inkmap_init_fn>("init")(cube.data()));
    ASSERT_NE(convert, nullptr);
    area_planes planes(3, 256, 256, 256);
    for (int p = 0; p < 3; ++p) {
        // Row 0 walks all 256 values, row 1 (x & ~7) puts every axis on a grid point, and row 2
        // stays in the top cell with the fraction shifted by p, so the three axes differ.
        planes.in[p]->fill([p](int r, int x) { return uint8_t(r == 0 ? x : r == 1 ? (x & ~7) : 255 - ((x + p) & 7)); });
        planes.in[p]->remember();
    }
    ASSERT_EQ(planes.convert(convert), 1);
    for (int x = 0; x < 256; x += 8) {
        // With zero fractions the lower corner weighs 8 * 8 * 8 = 512, so (512 * c + 256) >> 9 =
        // c. The entry index is x >> 3 on all three axes, for example x = 16 gives 2 * 4492 =
        // 8984.
        const size_t entry = (4356 + 132 + 4) * size_t(x >> 3);
        for (int p = 0; p < 4; ++p)
            EXPECT_EQ((*planes.out[p])(1, x), cube[entry + p]) << x;
    }
    for (int r = 0; r < 3; ++r)
        for (int x = 0; x < 256; ++x) {
            const auto want = inkmap_reference::convert(cube.data(), (*planes.in[0])(r, x), (*planes.in[1])(r, x),
                                                        (*planes.in[2])(r, x));
            for (int p = 0; p < 4; ++p)
                ASSERT_EQ((*planes.out[p])(r, x), want[p]) << r << "," << x;
        }
}

} // namespace

namespace {

TEST(InkmapEndToEndTest, LargestSwingsBetweenPlanesAreExact)
{
    // Every channel flips between 0 and 255 from one L grid point to the next (and in
    // the other direction for half the channels), so the plane sums the L step weighs
    // lie at their extremes, 0 and 255 * 64, with the largest differences either way;
    // every fraction of every axis occurs.
    LoadedModule module(INKMAP_SO);
    std::vector<uint8_t> cube(inkmap_reference::cube_bytes);
    for (size_t e = 0; e < cube.size() / 4; ++e) {
        // 1089 = 33 * 33 entries make one L plane of the cube, so this is the parity of the L grid
        // index. Even channels hold 255 on odd planes and odd channels on even planes.
        const bool odd_plane = (e / 1089) & 1;
        for (int p = 0; p < 4; ++p)
            cube[4 * e + size_t(p)] = (odd_plane != (p & 1)) ? 255 : 0;
    }
    auto *convert = reinterpret_cast<inkmap_convert_fn *>(module.sym<inkmap_init_fn>("init")(cube.data()));
    ASSERT_NE(convert, nullptr);
    area_planes planes(8, 512, 512, 512);
    // Row r covers L from 32r to 32r + 31, so the eight rows cover every L value.
    planes.in[0]->fill([](int r, int x) { return uint8_t(r * 32 + (x & 31)); });
    // Gives a cells 0 to 15, each with every fraction 0 to 7.
    planes.in[1]->fill([](int, int x) { return uint8_t((x >> 5) * 8 + (x & 7)); });
    // Mixing rows into b shifts its fraction from row to row, so b's fractions differ across the
    // rows.
    planes.in[2]->fill([](int r, int x) { return uint8_t(x * 5 + r * 3); });
    ASSERT_EQ(planes.convert(convert), 1);
    for (int r = 0; r < 8; ++r)
        for (int x = 0; x < 512; ++x) {
            const auto want = inkmap_reference::convert(cube.data(), (*planes.in[0])(r, x), (*planes.in[1])(r, x),
                                                        (*planes.in[2])(r, x));
            for (int p = 0; p < 4; ++p)
                ASSERT_EQ((*planes.out[p])(r, x), want[p]) << "plane " << p << " at " << r << "," << x;
        }
}

} // namespace
