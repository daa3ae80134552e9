// Runs skew's apply against the recording double and checks every block it sends
// against the reference scan: block words, header, phase bytes and source bytes.
#pragma once

#include "image_ops_entries.h"
#include "guarded_memory.h"
#include "recording_double.h"
#include "skew_reference.h"
#include "skew_taps.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace skew_test {


// What the double's model writes for destination pixel x of row r, so that a result
// placed in the wrong row or column shows.
inline uint8_t mark(int row, int x)
{
    return static_cast<uint8_t>(row * 37 + x * 3 + 1);
}

struct area_layout {
    int rows = 1;
    int src_width = 100;
    int dst_width = 200;
    std::vector<int32_t> start{0};
    std::vector<int32_t> length{100 * 256};
    int dst_residue = 0;
    int src_residue = 5;      // the first source pixel's address mod 8
    int dst_stride_extra = 3; // bytes between destination rows beyond the width
    test_support::Exact src_exact = test_support::Exact::start;
};

inline uint32_t be32(const uint8_t *p)
{
    return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}

inline int mod8(uintptr_t v)
{
    return static_cast<int>(v & 7);
}

class SkewHost : public ::testing::Test {
protected:
    SkewHost() : skew(SKEW_SO)
    {
        quon.inject(skew);
        const auto taps = linear_taps();
        apply = reinterpret_cast<skew_apply_fn *>(skew.sym<skew_init_fn>("init")(2, taps.data()));
        quon.set_model([this](const test_support::SentBlock &sent, uint8_t *buffer) {
            const int phase = buffer[5];
            for (int i = 0; i < sent.width; ++i)
                buffer[phase + i] = mark(sent.rows, sent.first + i);
        });
    }

    // Source rows readable exactly where the caller guarantees: from the 8-byte
    // boundary at or below each row's pad byte to 2 bytes past its last pixel, or to
    // the byte before the first base pointer past the limit. The guarded end is the
    // first row's start (Exact::start) or the last row's end (Exact::end).
    void make_planes(const area_layout &layout)
    {
        plans.clear();
        int right = 2;
        for (int r = 0; r < layout.rows; ++r) {
            plans.push_back(skew_reference::plan_row(layout.src_width, layout.dst_width, layout.start[r], layout.length[r]));
            if (plans.back().ran_past_limit)
                right = std::max<int>(right, static_cast<int>(plans.back().stop_base - layout.src_width));
        }
        // Left margin 3 to 10: the pad byte's 8-byte word starts the row.
        const int left = 3 + (layout.src_residue + 5) % 8;
        const int src_stride = ((left + layout.src_width + right + 7) / 8) * 8 + 8;
        src = std::make_unique<test_support::GuardedPlane>(layout.src_width, std::max(layout.rows, 1), src_stride,
                                                           test_support::Margins{0, 0, left, right}, -1, layout.src_exact);
        src->fill_random(static_cast<uint32_t>(layout.src_width + layout.rows * 131));
        dst_stride = std::max(layout.dst_width, 0) + layout.dst_stride_extra;
        dst = std::make_unique<test_support::GuardedPlane>(std::max(layout.dst_width, 0), std::max(layout.rows, 1),
                                                           std::max(dst_stride, 1), test_support::Margins{},
                                                           layout.dst_residue);
        dst->fill([](int r, int c) { return static_cast<uint8_t>(0xe0 ^ (r * 7 + c)); });
    }

    int run(const area_layout &layout)
    {
        make_planes(layout);
        return apply(src->origin(), dst->origin(), layout.rows, layout.src_width, layout.dst_width, src->stride(),
                     dst_stride, layout.start.data(), layout.length.data());
    }

    // Checks every sent block, in order, against the reference plan of its row.
    void check_blocks(const area_layout &layout)
    {
        const auto &sent = quon.sent();
        size_t k = 0;
        std::vector<int> line_buff(520, -1); // what the module's line_buff holds, where known
        for (int r = 0; r < layout.rows; ++r) {
            const skew_reference::row_plan &plan = plans[r];
            const uint8_t *first_pixel = src->at(r, 0);
            size_t pixel = 0;
            for (const skew_reference::block_plan &b : plan.blocks) {
                SCOPED_TRACE("row " + std::to_string(r) + " block at " + std::to_string(b.first));
                ASSERT_LT(k, sent.size()) << "block not sent";
                const test_support::SentBlock &s = sent[k++];
                EXPECT_EQ(s.tag, b.ends_row ? 3 : 2);
                EXPECT_EQ(s.rows, r);
                EXPECT_EQ(s.first, b.first);
                EXPECT_EQ(s.width, b.count);
                const int rounded = (b.count + 31) / 32 * 32;
                const uintptr_t window = reinterpret_cast<uintptr_t>(first_pixel + b.start_base - 3);
                EXPECT_EQ(be32(&s.buffer[0]), static_cast<uint32_t>(rounded));
                EXPECT_EQ(s.buffer[4], mod8(window));
                EXPECT_EQ(s.buffer[5], mod8(reinterpret_cast<uintptr_t>(dst->at(r, b.first))));
                EXPECT_EQ(s.buffer[6], 0);
                EXPECT_EQ(s.buffer[7], 0);
                for (int i = 0; i < b.count; ++i, ++pixel)
                    ASSERT_EQ(s.buffer[8 + i], plan.pixels[pixel].phase_byte) << "phase byte " << i;
                for (int i = b.count; i < rounded; ++i) {
                    if (line_buff[8 + i] >= 0) {
                        ASSERT_EQ(s.buffer[8 + i], line_buff[8 + i]) << "left-over phase byte " << i;
                    }
                }
                for (int i = 0; i < 8 + rounded; ++i)
                    line_buff[i] = s.buffer[i];
                const uint8_t *from = reinterpret_cast<const uint8_t *>(window & ~uintptr_t{7});
                const uint8_t *end = first_pixel + skew_reference::source_end(b, plan.limit);
                for (const uint8_t *p = from; p < end; ++p)
                    ASSERT_EQ(s.buffer[1024 + (p - from)], *p) << "source byte at offset " << (p - first_pixel);
                if (b.stop_base == plan.limit) { // stands in for the byte at the limit
                    EXPECT_EQ(s.buffer[1024 + (end - from)], end[-1]);
                }
            }
        }
        EXPECT_EQ(k, sent.size()) << "more blocks sent than the rows need";
        EXPECT_TRUE(quon.errors().empty());
    }

    // Checks every destination row: pads, and the model's marks where pixels were computed.
    void check_destination(const area_layout &layout)
    {
        for (int r = 0; r < layout.rows; ++r) {
            const uint8_t pad = (*src)(r, -3);
            std::vector<uint8_t> want(std::max(layout.dst_width, 0), pad);
            for (const auto &p : plans[r].pixels)
                want[p.x] = mark(r, p.x);
            for (int x = 0; x < layout.dst_width; ++x)
                ASSERT_EQ((*dst)(r, x), want[x]) << "row " << r << " pixel " << x;
        }
        EXPECT_TRUE(dst->untouched_outside_area());
    }

    test_support::LoadedModule skew;
    test_support::RecordingDouble quon;
    skew_apply_fn *apply = nullptr;
    std::vector<skew_reference::row_plan> plans;
    std::unique_ptr<test_support::GuardedPlane> src, dst;
    int dst_stride = 0;
};

} // namespace skew_test
