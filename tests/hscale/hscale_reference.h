// Plain C++ statement of horizontal polyphase resampling, as the hscale module and
// its program image compute it, for the module's tests and any later test that
// resamples rows: output pixel x of a row weighs the row's bytes from
// position[x] - tap_count / 2 + 1 on with the Q15 form of the first (at most eight)
// Q14 taps of phase[x], and is clamp((sum + 16384) >> 15).
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace hscale_reference {

// The caller's Q14 taps as the image's Q15 lanes: 1.0 becomes the largest value,
// anything else doubles, wrapped to 16 bits.
inline int16_t q15(int16_t q14)
{
    return q14 == 0x4000 ? int16_t(0x7fff) : static_cast<int16_t>(static_cast<uint16_t>(q14) << 1);
}

inline uint8_t clamp_pixel(int32_t sum)
{
    return static_cast<uint8_t>(std::clamp((sum + 16384) >> 15, 0, 255));
}

// Lanes that carry a tap: the tap count, at most eight.
inline int lanes_used(int tap_count)
{
    return std::min(tap_count, 8);
}

// One output pixel from the bytes p[0], p[1], ... of its window.
inline uint8_t filter_pixel(const uint8_t *p, std::ptrdiff_t step, const int16_t *phase_taps, int tap_count)
{
    int32_t sum = 0;
    for (int k = 0; k < lanes_used(tap_count); ++k)
        sum += q15(phase_taps[k]) * p[k * step];
    return clamp_pixel(sum);
}

// Resamples `height` rows of `src` to out_width columns. taps holds 32 x tap_count
// Q14 values, phase after phase. Returns the output rows, out_width bytes each.
inline std::vector<uint8_t> resample_rows(const uint8_t *src, std::ptrdiff_t src_stride, int height, int out_width,
                                          const int16_t *positions, const uint8_t *phases, int tap_count,
                                          const int16_t *taps)
{
    std::vector<uint8_t> out(static_cast<size_t>(std::max(height, 0)) * std::max(out_width, 0));
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < out_width; ++x) {
            const uint8_t *p = src + y * src_stride + positions[x] - tap_count / 2 + 1;
            out[static_cast<size_t>(y) * out_width + x] =
                filter_pixel(p, 1, taps + static_cast<ptrdiff_t>(phases[x]) * tap_count, tap_count);
        }
    return out;
}

// What the program image does with the blocks of one exchange, for a test double of
// the coprocessor: a record (tag 1) sets each column's first byte and Q15 lanes; a
// data block (tag 2) becomes, in each of its 32 rows of 64 bytes, the 16 results of
// the row in its first 16 bytes. A column reads a window of 4 bytes (up to 4 taps)
// or 8; a window that would pass the row's end is moved back and its lanes with it.
class ImageModel {
public:
    explicit ImageModel(int tap_count) : window_(tap_count > 4 ? 8 : 4) {}

    void operator()(int32_t tag, uint8_t *buffer)
    {
        if (tag == 1) {
            std::copy(buffer, buffer + 288, record_);
            return;
        }
        for (int i = 0; i < 32; ++i) {
            uint8_t *row = buffer + 64 * i;
            uint8_t results[16];
            for (int g = 0; g < 16; ++g) {
                const int offset = record_[16 + g];
                const int start = std::min(offset, 64 - window_);
                int32_t sum = 0;
                for (int k = 0; k < window_; ++k) {
                    const int lane_index = k - (offset - start);
                    if (lane_index >= 0)
                        sum += lane(g, lane_index) * row[start + k];
                }
                results[g] = clamp_pixel(sum);
            }
            std::copy(results, results + 16, row);
        }
    }

private:
    int16_t lane(int g, int k) const
    {
        const uint8_t *p = record_ + 32 + 16 * g + 2 * k;
        return static_cast<int16_t>(p[0] << 8 | p[1]);
    }

    int window_;
    uint8_t record_[288] = {};
};

} // namespace hscale_reference
