// Plain C++ statement of vertical polyphase resampling, as the vscale module and its
// program image compute it: output row y weighs, column by column, the source rows
// from position[y] - tap_count / 2 + 1 on with the Q15 form of the first (at most
// eight) Q14 taps of phase[y], and each pixel is clamp((sum + 16384) >> 15).
#pragma once

#include "hscale_reference.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace vscale_reference {

using hscale_reference::clamp_pixel;
using hscale_reference::filter_pixel;
using hscale_reference::lanes_used;
using hscale_reference::q15;

// Resamples the columns of a plane `width` bytes wide to out_height rows; positions
// count rows from `src`. Returns the output rows, width bytes each.
inline std::vector<uint8_t> resample_columns(const uint8_t *src, std::ptrdiff_t src_stride, int out_height, int width,
                                             const int16_t *positions, const uint8_t *phases, int tap_count,
                                             const int16_t *taps)
{
    std::vector<uint8_t> out(static_cast<size_t>(std::max(out_height, 0)) * std::max(width, 0));
    for (int y = 0; y < out_height; ++y) {
        const uint8_t *top = src + (positions[y] - tap_count / 2 + 1) * src_stride;
        const int16_t *phase = taps + static_cast<std::ptrdiff_t>(phases[y]) * tap_count;
        for (int x = 0; x < width; ++x)
            out[static_cast<size_t>(y) * width + x] = filter_pixel(top + x, src_stride, phase, tap_count);
    }
    return out;
}

// What the program image does with the blocks of one exchange, for a test double of
// the coprocessor: a record (tag 1) sets each output row's first buffer row and Q15
// lanes; a data block (tag 2) gets, in each of its 64 columns, the results of all 8
// output rows in its first 8 buffer rows.
class ImageModel {
public:
    explicit ImageModel(int tap_count) : taps_(lanes_used(tap_count)) {}

    void operator()(int32_t tag, uint8_t *buffer)
    {
        if (tag == 1) {
            std::copy(buffer, buffer + 288, record_);
            return;
        }
        for (int x = 0; x < 64; ++x) {
            uint8_t results[8];
            for (int i = 0; i < 8; ++i) {
                const int start = std::min<int>(record_[16 + i], 32 - taps_);
                int32_t sum = 0;
                for (int k = 0; k < taps_; ++k)
                    sum += lane(i, k) * buffer[64 * (start + k) + x];
                results[i] = clamp_pixel(sum);
            }
            for (int i = 0; i < 8; ++i)
                buffer[64 * i + x] = results[i];
        }
    }

private:
    int16_t lane(int i, int k) const
    {
        const uint8_t *p = record_ + 32 + 16 * i + 2 * k;
        return static_cast<int16_t>(p[0] << 8 | p[1]);
    }

    int taps_;
    uint8_t record_[288] = {};
};

} // namespace vscale_reference
