// fullkern through the stand-in access library: the program images run on the
// emulated coprocessor and every destination byte must equal the plain C++ filter.
#include "image_ops_entries.h"
#include "fullkern_reference.h"
#include "guarded_memory.h"
#include "recording_double.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

namespace {

using test_support::GuardedPlane;
using test_support::LoadedModule;
using test_support::Margins;


struct Filter {
    const char *name;
    int half;
    std::vector<int16_t> kernel;
    int scale;
    int offset;
};

// Kernels with scale and offset: exact copies, averages, negative and mixed-sign
// kernels, clamping at both ends, negative scales and offsets, and coefficients at
// the ends of their range, where v * recip needs 64 bits.
std::vector<Filter> filters()
{
    std::vector<int16_t> box5(25, 1);
    std::vector<int16_t> extreme5(25);
    for (int i = 0; i < 25; ++i)
        extreme5[i] = static_cast<int16_t>(i % 2 ? -32768 : 32767);
    const std::vector<int16_t> extreme3(extreme5.begin(), extreme5.begin() + 9);
    std::vector<int16_t> ramp5(25);
    for (int i = 0; i < 25; ++i)
        ramp5[i] = static_cast<int16_t>(i * 7 - 80);
    return {
        {"identity3", 1, {0, 0, 0, 0, 1, 0, 0, 0, 0}, 1, 0},
        {"box3", 1, {1, 1, 1, 1, 1, 1, 1, 1, 1}, 9, 0},
        {"asymmetric3", 1, {1, 2, 3, 4, 5, 6, 7, 8, 9}, 45, 0},
        {"edges3_offset", 1, {-1, -1, -1, -1, 8, -1, -1, -1, -1}, 1, 128},
        {"sharpen3_clamps", 1, {0, -3, 0, -3, 13, -3, 0, -3, 0}, 1, 0},
        {"sobel3_negated", 1, {-1, 0, 1, -2, 0, 2, -1, 0, 1}, -1, 100},
        {"negative_scale3", 1, {1, 2, 1, 2, 4, 2, 1, 2, 1}, -3, 200},
        {"zero_scale3", 1, {5, 5, 5, 5, 5, 5, 5, 5, 5}, 0, 77},
        {"offset_low_bits3", 1, {0, 0, 0, 0, 1, 0, 0, 0, 0}, 1, 0x10000 - 20},
        {"extreme3_scale2", 1, extreme3, 2, 0},
        {"extreme3_negated_offset", 1, extreme3, -1, -32768},
        {"identity5", 2, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 1, 0},
        {"box5", 2, box5, 25, 0},
        {"ramp5_scale7", 2, ramp5, 7, 128},
        {"extreme5_scale2", 2, extreme5, 2, 0},
        {"extreme5_big_scale", 2, extreme5, 40000, 60},
        {"ramp5_negated", 2, ramp5, -1, -50},
    };
}

void PrintTo(const Filter &f, std::ostream *os) { *os << f.name; }

struct Geometry {
    int width, height;
    int src_stride, dst_stride;
    int src_residue, dst_residue; // first pixel's address mod 8
};

// Lead strips of 0 to 3 columns, last strips narrower than 48, strides that
// alternate the row phase, source and destination in different phases, several
// batches with a short last one.
const Geometry geometries[] = {
    {100, 70, 116, 104, 1, 1},
    {96, 61, 112, 100, 0, 4},
    {50, 33, 64, 52, 6, 2},
    {147, 9, 164, 148, 3, 5},
    {5, 31, 20, 8, 7, 3},
};

class FullkernEndToEnd : public ::testing::TestWithParam<Filter> {};

TEST_P(FullkernEndToEnd, MatchesTheReferenceBitForBit)
{
    const Filter &f = GetParam();
    LoadedModule module(FULLKERN_SO);
    auto init = module.sym<fullkern_init_fn>("init");
    auto apply = reinterpret_cast<fullkern_apply_fn *>(init(f.kernel.data(), f.half, f.scale, f.offset));
    ASSERT_NE(apply, nullptr) << "the stand-in did not bind";

    uint32_t seed = 1;
    for (const Geometry &g : geometries) {
        SCOPED_TRACE("width " + std::to_string(g.width) + " height " + std::to_string(g.height) + " residues " +
                     std::to_string(g.src_residue) + "/" + std::to_string(g.dst_residue));
        GuardedPlane src(g.width, g.height, g.src_stride, Margins{f.half, f.half, 8, 6}, g.src_residue);
        GuardedPlane dst(g.width, g.height, g.dst_stride, Margins{}, g.dst_residue);
        src.fill_random(seed++);
        dst.fill_random(seed++);
        ASSERT_EQ(apply(src.origin(), dst.origin(), g.width, g.height, g.src_stride, g.dst_stride), 1);
        const auto expected = fullkern_reference::filter_area(src.origin(), g.src_stride, g.width, g.height,
                                                              f.kernel.data(), f.half, f.scale, f.offset);
        const auto got = dst.area();
        ASSERT_EQ(got.size(), expected.size());
        for (size_t i = 0; i < got.size(); ++i)
            ASSERT_EQ(int(got[i]), int(expected[i])) << "pixel (" << i / g.width << ", " << i % g.width << ")";
        EXPECT_TRUE(dst.untouched_outside_area());
    }
}

INSTANTIATE_TEST_SUITE_P(Kernels, FullkernEndToEnd, ::testing::ValuesIn(filters()),
                         [](const ::testing::TestParamInfo<Filter> &info) { return std::string(info.param.name); });

// Every alignment case of the full strips through the images: even and odd input
// rows on 8-byte boundaries or 4 past them (copy mode 0 to 3) crossed with the same
// for output rows (4, 8, 12), and an odd last batch, for both kernel sizes.
TEST(FullkernEndToEnd, EveryCopyMode)
{
    LoadedModule module(FULLKERN_SO);
    auto init = module.sym<fullkern_init_fn>("init");
    const std::vector<int16_t> kernel3 = {3, -1, 4, -1, 5, -9, 2, 6, -5};
    std::vector<int16_t> kernel5(25);
    for (int i = 0; i < 25; ++i)
        kernel5[i] = static_cast<int16_t>((i * 37) % 19 - 9);
    uint32_t seed = 100;
    for (int half : {1, 2}) {
        const int16_t *kernel = half == 1 ? kernel3.data() : kernel5.data();
        auto apply = reinterpret_cast<fullkern_apply_fn *>(init(kernel, half, 3, 40));
        ASSERT_NE(apply, nullptr);
        for (int src_residue : {0, 4})
            for (int src_stride : {120, 116})
                for (int dst_residue : {0, 4})
                    for (int dst_stride : {104, 108}) {
                        SCOPED_TRACE("half " + std::to_string(half) + " src " + std::to_string(src_residue) + "/" +
                                     std::to_string(src_stride) + " dst " + std::to_string(dst_residue) + "/" +
                                     std::to_string(dst_stride));
                        GuardedPlane src(100, 61, src_stride, Margins{half, half, 8, 6}, src_residue);
                        GuardedPlane dst(100, 61, dst_stride, Margins{}, dst_residue);
                        src.fill_random(seed++);
                        dst.fill_random(seed++);
                        ASSERT_EQ(apply(src.origin(), dst.origin(), 100, 61, src_stride, dst_stride), 1);
                        EXPECT_EQ(dst.area(), fullkern_reference::filter_area(src.origin(), src_stride, 100, 61,
                                                                              half == 1 ? kernel3.data()
                                                                                        : kernel5.data(),
                                                                              half, 3, 40));
                        EXPECT_TRUE(dst.untouched_outside_area());
                    }
    }
}

// Pixels of extreme value: all 0 and all 255 sources through kernels whose sums are
// large positive and negative, so results saturate on both sides.
TEST(FullkernEndToEnd, SaturatesAtBothEnds)
{
    LoadedModule module(FULLKERN_SO);
    auto init = module.sym<fullkern_init_fn>("init");
    const int16_t up[9] = {1000, 1000, 1000, 1000, 1000, 1000, 1000, 1000, 1000};
    const int16_t down[9] = {-1000, -1000, -1000, -1000, -1000, -1000, -1000, -1000, -1000};
    for (const int16_t *kernel : {up, down})
        for (int value : {0, 1, 255}) {
            auto apply = reinterpret_cast<fullkern_apply_fn *>(init(kernel, 1, 3, 10));
            ASSERT_NE(apply, nullptr);
            GuardedPlane src(52, 4, 68, Margins{1, 1, 8, 6}, 0);
            GuardedPlane dst(52, 4, 64, Margins{}, 0);
            src.fill([&](int, int) { return static_cast<uint8_t>(value); });
            ASSERT_EQ(apply(src.origin(), dst.origin(), 52, 4, 68, 64), 1);
            const auto expected =
                fullkern_reference::filter_area(src.origin(), 68, 52, 4, kernel, 1, 3, 10);
            EXPECT_EQ(dst.area(), expected) << "pixel value " << value;
        }
}

} // namespace
