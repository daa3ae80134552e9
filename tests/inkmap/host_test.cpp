// inkmap's host side against the recording double: pair records byte for byte, the
// block cut across row ends, results scattered to the four planes, and the failures.
#include "inkmap_planes.h"
#include "inkmap_records.h"
#include "recording_double.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

using namespace test_support;
using namespace inkmap_test;

namespace {

// The layout as the module and its image name it: the numbers here are the block's
// own, checked byte by byte below.
static_assert(INKMAP_PAIRS_PER_BLOCK == 28 && INKMAP_RECORD_BYTES == 72 && INKMAP_RECORD_CORNERS == 8 &&
              INKMAP_RESULT_BYTES == 8);

constexpr int pairs_per_block = 28;
constexpr int record_bytes = 72;

// Stands in for the image: each pair's result word repeats its record's raw bytes,
// C M Y K = L a b ~L per pixel, so every output byte tells which input it came from.
void echo_model(const SentBlock &, uint8_t *buffer)
{
    uint8_t records[pairs_per_block * record_bytes];
    std::memcpy(records, buffer, sizeof records);
    for (int p = 0; p < pairs_per_block; ++p) {
        const uint8_t *r = records + record_bytes * p;
        const uint8_t word[8] = {r[0], r[1], r[2], uint8_t(~r[0]), r[4], r[5], r[6], uint8_t(~r[4])};
        std::memcpy(buffer + 8 * p, word, 8);
    }
}

struct pixel_ref {
    int row, col;
};

// The pixels of the area in pair order, two per pair (odd widths repeat the last).
std::vector<pixel_ref> pair_pixels(int rows, int width)
{
    std::vector<pixel_ref> pixels;
    for (int r = 0; r < rows; ++r)
        for (int x = 0; x < width; x += 2) {
            pixels.push_back({r, x});
            pixels.push_back({r, x + 1 < width ? x + 1 : x});
        }
    return pixels;
}

class InkmapHost : public ::testing::Test {
protected:
    LoadedModule module{INKMAP_SO};
    RecordingDouble quon;
    std::vector<uint8_t> cube = numbered_cube();

    void SetUp() override { quon.inject(module); }

    inkmap_convert_fn *converter(const uint8_t *c)
    {
        return reinterpret_cast<inkmap_convert_fn *>(module.sym<inkmap_init_fn>("init")(c));
    }

    // Every record of every block: raw bytes and the eight corners of both pixels.
    void expect_records(const area_planes &planes, const std::vector<uint8_t> &cube_used)
    {
        const auto pixels = pair_pixels(planes.rows, planes.width);
        const size_t pairs = pixels.size() / 2;
        ASSERT_EQ(quon.sent().size(), (pairs + pairs_per_block - 1) / pairs_per_block);
        for (size_t pair = 0; pair < pairs; ++pair) {
            const SentBlock &block = quon.sent()[pair / pairs_per_block];
            ASSERT_EQ(block.tag, QUON_TAG_ROWS);
            const uint8_t *record = block.buffer.data() + record_bytes * (pair % pairs_per_block);
            for (int pixel = 0; pixel < 2; ++pixel) {
                const pixel_ref at = pixels[2 * pair + pixel];
                const uint8_t L = (*planes.in[0])(at.row, at.col), a = (*planes.in[1])(at.row, at.col),
                              b = (*planes.in[2])(at.row, at.col);
                SCOPED_TRACE("pair " + std::to_string(pair) + " pixel " + std::to_string(pixel));
                EXPECT_EQ(record[4 * pixel + 0], L);
                EXPECT_EQ(record[4 * pixel + 1], a);
                EXPECT_EQ(record[4 * pixel + 2], b);
                for (int corner = 0; corner < 8; ++corner) {
                    const size_t entry = 4356 * size_t((L >> 3) + (corner >> 2)) +
                                         132 * size_t((a >> 3) + ((corner >> 1) & 1)) +
                                         4 * size_t((b >> 3) + (corner & 1));
                    EXPECT_EQ(0, std::memcmp(record + 8 + 8 * corner + 4 * pixel, cube_used.data() + entry, 4))
                        << "corner " << corner;
                }
            }
        }
    }

    // C M Y K of every pixel hold L a b ~L after the echo model.
    void expect_echoed(const area_planes &planes)
    {
        for (int r = 0; r < planes.rows; ++r)
            for (int x = 0; x < planes.width; ++x) {
                const uint8_t L = (*planes.in[0])(r, x);
                ASSERT_EQ((*planes.out[0])(r, x), L) << r << "," << x;
                ASSERT_EQ((*planes.out[1])(r, x), (*planes.in[1])(r, x)) << r << "," << x;
                ASSERT_EQ((*planes.out[2])(r, x), (*planes.in[2])(r, x)) << r << "," << x;
                ASSERT_EQ((*planes.out[3])(r, x), uint8_t(~L)) << r << "," << x;
            }
        EXPECT_TRUE(planes.outputs_untouched_outside_area());
        EXPECT_TRUE(planes.inputs_untouched());
    }
};

struct area_case {
    const char *name;
    int rows, width, src_stride, dst_stride, residue;
};

void PrintTo(const area_case &c, std::ostream *os) { *os << c.name; }

class InkmapAreas : public InkmapHost, public ::testing::WithParamInterface<area_case> {};

TEST_P(InkmapAreas, RecordsAndResultsFollowThePairSequence)
{
    const area_case &c = GetParam();
    area_planes planes(c.rows, c.width, c.src_stride, c.dst_stride, c.residue, uint32_t(c.rows * 100 + c.width));
    quon.set_model(echo_model);
    auto *convert = converter(cube.data());
    ASSERT_NE(convert, nullptr);
    ASSERT_EQ(planes.convert(convert), 1);
    EXPECT_EQ(quon.stop_count(), 1);
    ASSERT_EQ(quon.starts().size(), 1u);
    EXPECT_EQ(quon.starts()[0].args_len, 0);
    EXPECT_EQ(quon.starts()[0].args_pointer, nullptr);
    EXPECT_EQ(quon.starts()[0].image, module.sym<const unsigned char>("inkmap"));
    expect_records(planes, cube);
    expect_echoed(planes);
}

INSTANTIATE_TEST_SUITE_P(
    Inkmap, InkmapAreas,
    ::testing::Values(
        // 5 pairs a row: block 1 holds rows 0-4 and three pairs of row 5, block 2 the rest.
        area_case{"pairs_cross_row_ends", 8, 10, 10, 10, -1},
        area_case{"last_block_short", 3, 30, 30, 30, 3},      // 45 pairs: 28 + 17
        area_case{"strides_wider_than_width", 7, 13, 40, 33, 5},
        area_case{"odd_width_against_guard", 5, 7, 7, 7, -1}, // no byte past a row's end
        area_case{"width_one", 4, 1, 1, 1, -1},
        area_case{"exactly_one_block", 2, 28, 28, 29, 0}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(InkmapHost, TopValuesReadTheLastGridPoint)
{
    // L, a, b of 248..255 sit in cell 31 and reach grid point 32 on every axis.
    area_planes planes(2, 16, 16, 16);
    for (int p = 0; p < 3; ++p) {
        planes.in[p]->fill([p](int r, int x) { return uint8_t(r == 0 ? 248 + (x + p) % 8 : x * 16 + p); });
        planes.in[p]->remember();
    }
    auto *convert = converter(cube.data());
    ASSERT_NE(convert, nullptr);
    ASSERT_EQ(planes.convert(convert), 1);
    expect_records(planes, cube);
}

TEST_F(InkmapHost, EmptyAreasStartAndStopButTouchNothing)
{
    auto *convert = converter(cube.data());
    ASSERT_NE(convert, nullptr);
    for (auto [rows, width] : {std::pair{0, 8}, {-3, 8}, {4, 0}, {4, -5}}) {
        area_planes planes(rows, width, 8, 8);
        const size_t starts = quon.starts().size();
        EXPECT_EQ(planes.convert(convert), 1) << rows << "x" << width;
        EXPECT_EQ(quon.starts().size(), starts + 1);
        EXPECT_EQ(quon.stop_count(), int(starts + 1));
        EXPECT_TRUE(planes.inputs_untouched());
        EXPECT_TRUE(planes.outputs_untouched());
    }
    EXPECT_TRUE(quon.sent().empty());
}

TEST_F(InkmapHost, FailedStartReturnsZeroWithPlanesUntouched)
{
    auto *convert = converter(cube.data());
    ASSERT_NE(convert, nullptr);
    quon.fail_start(true);
    area_planes planes(4, 10, 10, 10);
    EXPECT_EQ(planes.convert(convert), 0);
    EXPECT_EQ(quon.stop_count(), 0);
    EXPECT_TRUE(quon.sent().empty());
    EXPECT_TRUE(planes.outputs_untouched());
}

TEST_F(InkmapHost, BusyBlocksArePolledUntilTheyComeBack)
{
    quon.set_busy(std::chrono::microseconds(300));
    quon.set_model(echo_model);
    area_planes planes(9, 31, 32, 31);
    auto *convert = converter(cube.data());
    ASSERT_NE(convert, nullptr);
    ASSERT_EQ(planes.convert(convert), 1);
    expect_echoed(planes);
}

TEST_F(InkmapHost, RefusedInitLeavesTheTablesOfTheLastCube)
{
    auto *convert = converter(cube.data());
    ASSERT_NE(convert, nullptr);
    const std::vector<uint8_t> other = random_cube(9);
    quon.set_test_result(0); // the coprocessor reports itself unusable
    EXPECT_EQ(converter(other.data()), nullptr);
    EXPECT_EQ(*module.sym<int>("inited"), 1);
    area_planes planes(3, 9, 9, 9);
    ASSERT_EQ(planes.convert(convert), 1);
    expect_records(planes, cube);

    quon.set_test_result(1); // a later init takes the new cube
    ASSERT_NE(converter(other.data()), nullptr);
    const size_t before = quon.sent().size();
    ASSERT_EQ(planes.convert(convert), 1);
    ASSERT_GT(quon.sent().size(), before);
    const uint8_t *record = quon.sent()[before].buffer.data();
    const uint8_t L = (*planes.in[0])(0, 0), a = (*planes.in[1])(0, 0), b = (*planes.in[2])(0, 0);
    const size_t entry = 4356 * size_t(L >> 3) + 132 * size_t(a >> 3) + 4 * size_t(b >> 3);
    EXPECT_EQ(0, std::memcmp(record + 8, other.data() + entry, 4));
}

} // namespace
