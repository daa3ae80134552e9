// What the skew module and its image compute, in plain C++: the coefficient lanes of
// init, the row geometry and block scan of apply, and the image's weighted sum. Used
// by the skew tests and by anything else that needs skew's output bit for bit.
#pragma once

#include <array>
#include <cmath>
#include <cstdint>
#include <vector>

namespace skew_reference {

constexpr int phases = 32;
constexpr int lanes = 4;
constexpr int max_block_pixels = 512;
constexpr int window_reach = 508;

using lane_table = std::array<std::array<int16_t, lanes>, phases>;

// Q14 to Q15: 0x4000 becomes 0x7fff, anything else doubles within 16 bits.
inline int16_t q15_of_q14(int16_t tap)
{
    if (tap == 0x4000)
        return 0x7fff;
    return static_cast<int16_t>(static_cast<uint16_t>(static_cast<uint16_t>(tap) << 1));
}

// The lanes init stores for 2 or 4 taps (32 x tap count Q14 values, phase by phase).
inline lane_table lanes_of(int tap_count, const int16_t *taps)
{
    lane_table t{};
    for (int p = 0; p < phases; ++p) {
        if (tap_count == 4) {
            for (int k = 0; k < lanes; ++k)
                t[p][k] = q15_of_q14(taps[4 * p + k]);
        } else {
            t[p] = {0, q15_of_q14(taps[2 * p]), q15_of_q14(taps[2 * p + 1]), 0};
        }
    }
    return t;
}

// One result: lane k weighs the byte at base - 3 + k.
inline uint8_t pixel(const std::array<int16_t, lanes> &lane, const uint8_t *base)
{
    int32_t sum = 16384;
    for (int k = 0; k < lanes; ++k)
        sum += lane[k] * base[k - 3];
    const int32_t v = sum >> 15;
    return static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v);
}

// One computed pixel of a row as the scan sees it.
struct scanned_pixel {
    int x;             // destination index
    int64_t base;      // base pointer, as an offset from the row's first source pixel
    uint8_t phase_byte;
    int block;         // which block of the row carries it
};

// One block of a row: its pixels, and the base pointer where its scan started and
// where it stopped (after taking back the advance of a pixel left for the next block).
struct block_plan {
    int first;
    int count;
    int64_t start_base;
    int64_t stop_base;
    bool ends_row;
};

// A row's plan: left pad, the computed pixels in blocks, the right pad.
struct row_plan {
    int left_pad = 0;            // pixels 0 .. left_pad-1 are pad
    std::vector<scanned_pixel> pixels;
    std::vector<block_plan> blocks;
    int64_t limit = 0;           // source width + 2
    int64_t stop_base = 0;       // base pointer where the row's scan stopped
    bool ran_past_limit = false; // the scan ended because a base pointer passed the limit
};

// The row geometry in double precision and the fixed-point scan, block by block.
inline row_plan plan_row(int src_width, int dst_width, int32_t row_start, int32_t row_length)
{
    row_plan plan;
    double step = 0.0, position = -1.0;
    if (row_length != 0) {
        step = static_cast<double>(src_width * 256) / row_length;
        position = 2 + (-static_cast<double>(row_start) * step) * (1.0 / 256);
    }
    int x = 0;
    while (position < 0 && x < dst_width) {
        ++x;
        position += step;
    }
    plan.left_pad = x;
    const double whole = std::trunc(position);
    int64_t base = static_cast<int64_t>(whole);
    int32_t f = static_cast<int32_t>((position - whole) * 16777216.0);
    const int32_t s = static_cast<int32_t>(step * 16777216.0);
    plan.limit = int64_t{src_width} + 2;
    if (!(base < plan.limit && x < dst_width)) {
        plan.stop_base = base;
        return plan;
    }
    for (int block = 0;; ++block) {
        const int64_t block_start = base;
        const int n_max = dst_width - x < max_block_pixels ? dst_width - x : max_block_pixels;
        const int64_t window_end = base + window_reach < plan.limit ? base + window_reach : plan.limit;
        int n = 0;
        while (n < n_max) {
            const int32_t advance = f >> 24;
            base += advance;
            if (base > window_end) {
                if (base < plan.limit)
                    base -= advance;
                else
                    plan.ran_past_limit = true;
                break;
            }
            plan.pixels.push_back({x + n, base, static_cast<uint8_t>(f >> 19), block});
            ++n;
            f = (f & 0xffffff) + s;
        }
        if (n == 0)
            break;
        x += n;
        const bool ends = !(base < plan.limit && x < dst_width);
        plan.blocks.push_back({x - n, n, block_start, base, ends});
        if (ends)
            break;
    }
    plan.stop_base = base;
    return plan;
}

// Source bytes a block carries, as offsets from the row's first pixel: from the
// window start rounded down to 8 bytes (given the first pixel's address) up to the
// stop, and the last pixel's own byte while it lies below the limit.
inline int64_t source_end(const block_plan &b, int64_t limit)
{
    return b.stop_base < limit ? b.stop_base + 1 : b.stop_base;
}

// Expected destination row: pad byte (the byte 3 before the row's first pixel),
// computed pixels, pad. A pixel standing exactly at the limit when the row ends with
// the destination rather than by running past the limit weighs a repeat of the byte
// before the limit in place of the byte at it, which the caller need not provide.
inline std::vector<uint8_t> expected_row(const uint8_t *src_first, int src_width, int dst_width, int32_t row_start,
                                         int32_t row_length, const lane_table &table)
{
    std::vector<uint8_t> out(dst_width > 0 ? dst_width : 0, src_first[-3]);
    const row_plan plan = plan_row(src_width, dst_width, row_start, row_length);
    for (const scanned_pixel &p : plan.pixels) {
        const auto &lane = table[p.phase_byte & 31];
        if (p.base == plan.limit && !plan.ran_past_limit) {
            const uint8_t *b = src_first + p.base;
            const uint8_t window[4] = {b[-3], b[-2], b[-1], b[-1]};
            out[p.x] = pixel(lane, window + 3);
        } else {
            out[p.x] = pixel(lane, src_first + p.base);
        }
    }
    return out;
}

} // namespace skew_reference
