// biplex through the stand-in access library: every kernel length class runs its real
// program images on the emulated coprocessor, over random planes with margins, and
// must match the plain C++ reference bit for bit.
#include "image_ops_entries.h"
#include "biplex_reference.h"
#include "guarded_memory.h"
#include "recording_double.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace {

using test_support::GuardedBuffer;
using test_support::GuardedPlane;
using test_support::LoadedModule;
using test_support::Margins;


struct Area {
    int width, height, src_stride, dst_stride, src_residue, dst_residue;
};

class BiplexEndToEnd : public ::testing::Test {
protected:
    LoadedModule module{BIPLEX_SO};
    biplex_init_fn *init = module.sym<biplex_init_fn>("init");

    // Runs a short kernel (Q14) over a random plane and compares with the reference.
    void check_short(const std::vector<int16_t> &kernel, const Area &a, uint32_t seed)
    {
        const int taps = static_cast<int>(kernel.size());
        const int half = (taps - 1) / 2;
        SCOPED_TRACE(std::to_string(taps) + " taps, seed " + std::to_string(seed));
        void *entry = init(kernel.data(), half);
        ASSERT_NE(entry, nullptr);
        GuardedPlane src(a.width, a.height, a.src_stride, Margins{half, half, 8, 8}, a.src_residue);
        src.fill_random(seed);
        GuardedPlane dst(a.width, a.height, a.dst_stride, {}, a.dst_residue);
        auto *run = reinterpret_cast<biplex_entry_fn *>(entry);
        ASSERT_EQ(run(src.origin(), dst.origin(), a.width, a.height, a.src_stride, a.dst_stride), 1);
        const auto expected = biplex_reference::short_kernel([&](int r, int c) { return src(r, c); }, a.width,
                                                             a.height, kernel.data(), taps);
        EXPECT_EQ(dst.area(), expected);
        EXPECT_TRUE(dst.untouched_outside_area());
    }

    void check_long(const std::vector<uint8_t> &kernel, const Area &a, uint32_t seed)
    {
        const int taps = static_cast<int>(kernel.size());
        const int half = (taps - 1) / 2;
        SCOPED_TRACE(std::to_string(taps) + " taps, seed " + std::to_string(seed));
        void *entry = init(kernel.data(), half);
        ASSERT_NE(entry, nullptr);
        GuardedPlane src(a.width, a.height, a.src_stride, Margins{half, half, half, half}, a.src_residue);
        src.fill_random(seed);
        GuardedPlane dst(a.width, a.height, a.dst_stride, {}, a.dst_residue);
        std::vector<uint8_t> tmp(static_cast<size_t>((a.height + taps - 1) * a.src_stride + 16));
        ASSERT_EQ(reinterpret_cast<uintptr_t>(tmp.data()) % 8, 0u);
        auto *run = reinterpret_cast<biplex_applyn_fn *>(entry);
        ASSERT_EQ(run(src.origin(), dst.origin(), a.width, a.height, a.src_stride, a.dst_stride, tmp.data()), 1);
        const auto pixel = [&](int r, int c) { return src(r, c); };
        const auto rows = biplex_reference::long_row_pass(pixel, a.width, a.height, kernel.data(), taps);
        for (int j = 0; j < a.height + taps - 1; ++j)
            ASSERT_TRUE(std::equal(rows.begin() + j * a.width, rows.begin() + (j + 1) * a.width,
                                   tmp.begin() + j * a.src_stride))
                << "intermediate row " << j;
        EXPECT_EQ(dst.area(), biplex_reference::long_column_pass(rows, a.width, a.height, kernel.data(), taps));
        EXPECT_TRUE(dst.untouched_outside_area());
    }
};

// A random Q14 kernel whose absolute sum is at most 2.0, with negative taps.
std::vector<int16_t> random_short_kernel(int taps, std::mt19937 &rng)
{
    std::uniform_int_distribution<int> d(-6000, 12000);
    std::vector<int16_t> k(static_cast<size_t>(taps));
    int abs_sum = 0;
    for (auto &v : k) {
        v = static_cast<int16_t>(d(rng));
        abs_sum += v < 0 ? -v : v;
    }
    if (abs_sum > 32768)
        for (auto &v : k)
            v = static_cast<int16_t>(v * 32768 / abs_sum);
    return k;
}

TEST_F(BiplexEndToEnd, ShortKernelsMatchTheReference)
{
    std::mt19937 rng(6);
    for (int taps : {3, 5, 7, 9, 11, 13}) {
        // The apply strips are 4-aligned, simple_apply's 8-aligned.
        const int stride_src = taps <= 9 ? 132 : 136;
        const int stride_dst = taps <= 9 ? 108 : 104;
        check_short(random_short_kernel(taps, rng), {100, 61, stride_src, stride_dst, 1, 5}, static_cast<uint32_t>(taps));
        check_short(random_short_kernel(taps, rng), {96, 33, stride_src, stride_dst, 0, 4}, static_cast<uint32_t>(taps + 50));
        check_short(random_short_kernel(taps, rng), {13, 5, stride_src, stride_dst, 6, 2}, static_cast<uint32_t>(taps + 90));
    }
}

TEST_F(BiplexEndToEnd, ShortKernelsRoundAndClamp)
{
    // Identity, a box that rounds halves, a sharpening kernel that overshoots both
    // ends of the range, and the extreme coefficients of 16 bits (at 7 and 13 taps
    // too, where the column sums and the row sums come nearest their widths).
    const std::vector<std::vector<int16_t>> kernels = {
        {0, 16384, 0},
        {5461, 5462, 5461},
        {-8192, 32767, -8192},
        {-32768, 32767, -32768, 32767, -32768},
        {32767, -32768, 32767, -32768, 32767, -32768, 32767},
        {-32768, 32767, -32768, 32767, -32768, 32767, -32768, 32767, -32768, 32767, -32768, 32767, -32768},
        {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 16302},
        {-4096, 8192, -4096, 16384, -4096, 8192, -4096, 0, 0, 0, 2000},
    };
    uint32_t seed = 300;
    for (const auto &k : kernels)
        check_short(k, {100, 40, 136, 104, 3, 3}, seed++);
}

TEST_F(BiplexEndToEnd, LongKernelsMatchTheReference)
{
    std::mt19937 rng(7);
    std::uniform_int_distribution<int> d(0, 255);
    for (int taps : {15, 51, 101}) {
        std::vector<uint8_t> k(static_cast<size_t>(taps));
        for (auto &v : k)
            v = static_cast<uint8_t>(d(rng));
        check_long(k, {70, 23, 176, 72, 3, 5}, static_cast<uint32_t>(taps));
    }
}

TEST_F(BiplexEndToEnd, LongKernelEdgeWeights)
{
    std::vector<uint8_t> zero(15, 0);
    check_long(zero, {33, 9, 56, 40, 0, 0}, 1);
    std::vector<uint8_t> spike(21, 0);
    spike[10] = 255;
    check_long(spike, {33, 9, 56, 40, 1, 7}, 2);
    std::vector<uint8_t> full(101, 255);
    check_long(full, {17, 3, 120, 24, 0, 0}, 3);
}

TEST_F(BiplexEndToEnd, LongKernelAcrossRowChunks)
{
    // Full chunks of 1984 and 1896 columns fill the row block to its last byte.
    for (int taps : {15, 101}) {
        std::vector<uint8_t> k(static_cast<size_t>(taps));
        for (size_t i = 0; i < k.size(); ++i)
            k[i] = static_cast<uint8_t>(1 + 11 * i);
        check_long(k, {1990, 1, 2096, 1992, 2, 0}, static_cast<uint32_t>(taps));
    }
}

} // namespace
