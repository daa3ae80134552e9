// Per-row resampling: every source row lands on its own destination row at a start
// and over a length of its own (1/256 pixel units), filtered with 2 or 4 taps of
// 32 phases by the image `skew`. Equal lengths with changing starts shear an area;
// different lengths scale each row.
//
// The host side scans each row's source positions in fixed point, sends blocks of up
// to 512 pixels (one phase byte per pixel plus the source window they walk), writes
// left pads straight into the destination and right pads when a row's last block
// comes back. Each block carries its row index in the otherwise unused `rows` word,
// so every row's results and pads reach that row even while blocks of earlier rows
// are still out.
#include "big_endian.h"
#include "q15_taps.h"
#include "binding.h"
#include "busy_wait.h"
#include "skew_records.h"
#include "call_slot.h"
#include "image_ops_entries.h"
#include "skew_images.h"
#include "row_copy.h"

#include <cmath>
#include <cstdint>
#include <cstring>

extern "C" {
QUON_EXPORT skew_init_fn init;
QUON_EXPORT skew_apply_fn apply;
}

namespace {

// The argument record and the block buffer are laid out in skew_records.h. The
// image weighs the byte at a pixel's base pointer - 3 + k by lane k.
// A window starts 3 bytes before the base pointer at the block's start (the first
// lane's byte) and reaches at most 508 bytes past that base pointer.
constexpr int lane_reach = 3;
constexpr int window_reach = 508;
// Positions carry an offset of 2: source pixel i stands at i + 2, and the row's
// limit is 2 past its last pixel.
constexpr int position_offset = 2;

// Fixed-point scan: F in units of 2^-24 source pixel; the phase byte is F >> 19
// (five phase bits, then the low three bits of the advance).
constexpr int fraction_bits = 24;
constexpr int32_t fraction_mask = (1 << fraction_bits) - 1;
constexpr int phase_byte_shift = 19;
constexpr int32_t one_pixel = 1 << fraction_bits;
constexpr double fraction_scale = 16777216.0;

// The advance field has three bits: a pixel may move the base pointer by at most 7.
// With F's fraction just below 1, a step above 7 can already move it by 8.
constexpr int64_t max_step = 7;
// source width x 256 is formed in 32 bits.
constexpr int max_source_width = INT32_MAX / 256;

alignas(8) uint8_t args[SKEW_ARGS_BYTES];
alignas(8) uint8_t line_buff[SKEW_BUFFER_HEADER_BYTES + SKEW_MAX_BLOCK_PIXELS];
// Set by the first init that succeeds: until then an entry returns 0.
bool args_set = false;

void store_lanes(int phase, const int16_t *lanes)
{
    uint8_t *p = args + SKEW_ARGS_LANES + phase * SKEW_LANES * 2;
    for (int k = 0; k < SKEW_LANES; ++k)
        big_endian::store16(p + 2 * k, static_cast<uint16_t>(q15_of_q14(lanes[k])));
}

// Everything apply checks before it touches anything: a row length the scan cannot
// follow ends the call with nothing written.
bool rows_acceptable(int rows, int src_width, const int32_t *row_length)
{
    if (src_width < 0 || src_width > max_source_width)
        return false;
    for (int r = 0; r < rows; ++r) {
        const int64_t length = row_length[r];
        if (length < 0)
            return false;
        if (length > 0 && int64_t{src_width} * 256 > max_step * length)
            return false;
    }
    return true;
}

struct area {
    const uint8_t *src;
    uint8_t *dst;
    int rows, src_width, dst_width, src_stride, dst_stride;
    const int32_t *row_start, *row_length;

    const uint8_t *src_row(int r) const { return src + static_cast<ptrdiff_t>(r) * src_stride; }
    uint8_t *dst_row(int r) const { return dst + static_cast<ptrdiff_t>(r) * dst_stride; }
    // The byte 3 before a row's first pixel pads that row.
    uint8_t pad_byte(int r) const { return src_row(r)[-lane_reach]; }
};

// The fill side's progress through the open row. Source places are offsets from
// the row's first pixel.
struct fill_side {
    int row = 0;
    bool open = false;
    int x = 0;           // next destination pixel of the open row
    int64_t base = 0;    // base pointer
    int64_t limit = 0;   // source width + 2
    int32_t f = 0, s = 0;
};

// Marks the row's block as its last and moves the fill side to the next row.
void end_row(fill_side &fill, xfer_block *block)
{
    quon::store_state(block, QUON_TAG_ROW_ENDS);
    fill.open = false;
    fill.x = 0;
    ++fill.row;
}

// A row that ends without a pixel for the image (empty, or its next pixel already
// past the limit): completed through the block at hand, never sent.
void end_row_unsent(fill_side &fill, xfer_block *block)
{
    block->first = fill.x;
    block->width = 0;
    block->rows = fill.row;
    end_row(fill, block);
}

// Fills, sends and returns the next block of the open row, or completes the row in
// the block at hand when no further pixel fits.
xfer_block *send_block(const area &a, fill_side &fill, xfer_block *block)
{
    const uint8_t *row_first = a.src_row(fill.row);
    const int n_max = a.dst_width - fill.x < SKEW_MAX_BLOCK_PIXELS ? a.dst_width - fill.x : SKEW_MAX_BLOCK_PIXELS;
    const int64_t start = fill.base;
    const int64_t window_end = start + window_reach < fill.limit ? start + window_reach : fill.limit;

    int64_t base = fill.base;
    int32_t f = fill.f;
    const int32_t s = fill.s;
    uint8_t *phase = line_buff + SKEW_BUFFER_HEADER_BYTES;
    int n = 0;
    if (s == one_pixel && n_max > 0) {
        // A step of exactly one pixel (a shear): after the first pixel every one
        // advances by 1 with the same phase byte, so the run up to the window's end
        // or the block's size is that byte repeated, and the scan below takes the rest.
        const int32_t advance = f >> fraction_bits;
        if (base + advance <= window_end) {
            base += advance;
            phase[n++] = static_cast<uint8_t>(f >> phase_byte_shift);
            f = (f & fraction_mask) + s;
            const int64_t room = window_end - base;
            const int run = static_cast<int>(room < n_max - n ? room : n_max - n);
            std::memset(phase + n, static_cast<uint8_t>(f >> phase_byte_shift), static_cast<size_t>(run));
            n += run;
            base += run;
        }
    }
    while (n < n_max) {
        const int32_t advance = f >> fraction_bits;
        base += advance;
        if (base > window_end) {
            // Within the row, this pixel opens the next block from the last one taken.
            if (base < fill.limit)
                base -= advance;
            break;
        }
        phase[n++] = static_cast<uint8_t>(f >> phase_byte_shift);
        f = (f & fraction_mask) + s;
    }
    fill.base = base;
    fill.f = f;

    if (n == 0) {
        end_row_unsent(fill, block);
        return block;
    }

    const uintptr_t window = reinterpret_cast<uintptr_t>(row_first) + static_cast<uintptr_t>(start - lane_reach);
    const int source_phase = static_cast<int>(window & 7);
    const uint8_t *source_from = reinterpret_cast<const uint8_t *>(window - source_phase);
    // The last pixel taken weighs the byte at its own base pointer: send it too while it
    // lies below the limit. When the scan ran past the limit, base already lies beyond
    // every byte the block's pixels weigh.
    const int64_t source_end = base < fill.limit ? base + 1 : base;
    const uint8_t *end_address = row_first + source_end;
    const int rounded = (n + SKEW_PIXEL_GROUP - 1) / SKEW_PIXEL_GROUP * SKEW_PIXEL_GROUP;

    big_endian::store32(line_buff, static_cast<uint32_t>(rounded));
    line_buff[SKEW_BUFFER_SOURCE_PHASE] = static_cast<uint8_t>(source_phase);
    line_buff[SKEW_BUFFER_DESTINATION_PHASE] = static_cast<uint8_t>(reinterpret_cast<uintptr_t>(a.dst_row(fill.row) + fill.x) & 7);

    uint8_t *buffer = quon::buffer_of(block);
    copytozeph(line_buff, buffer, SKEW_BUFFER_HEADER_BYTES + rounded);
    copytozeph(source_from, buffer + SKEW_BUFFER_SOURCE, static_cast<int>(end_address - source_from));
    if (base == fill.limit) {
        // The row ends with the destination on a pixel standing exactly at the limit.
        // A 4-tap pixel there weighs the byte at the limit, which the caller need not
        // provide: repeat the byte before it, so the result never depends on what the
        // buffer held.
        buffer[SKEW_BUFFER_SOURCE + (end_address - source_from)] = end_address[-1];
    }

    block->first = fill.x;
    block->width = n;
    block->rows = fill.row;
    fill.x += n;
    if (base < fill.limit && fill.x < a.dst_width)
        quon::store_state(block, QUON_TAG_ROW_GOES_ON);
    else
        end_row(fill, block);
    return quon_send(block);
}

// Writes the row's left pad, works out its scan and sends its first block (or
// completes it at once when no pixel of it reaches the image).
xfer_block *start_row(const area &a, fill_side &fill, xfer_block *block)
{
    const int r = fill.row;
    const int32_t length = a.row_length[r];
    double step = 0.0;
    double position = -1.0;
    if (length != 0) {
        step = static_cast<double>(a.src_width * 256) / length;
        position = position_offset + (-static_cast<double>(a.row_start[r]) * step) * (1.0 / 256);
    }

    uint8_t *dst_row = a.dst_row(r);
    const uint8_t pad = a.pad_byte(r);
    int x = 0;
    while (position < 0 && x < a.dst_width) {
        dst_row[x] = pad;
        ++x;
        position += step;
    }

    const double whole = std::trunc(position);
    fill.open = true;
    fill.x = x;
    fill.base = static_cast<int64_t>(whole);
    fill.limit = int64_t{a.src_width} + position_offset;
    fill.f = static_cast<int32_t>((position - whole) * fraction_scale);
    fill.s = static_cast<int32_t>(step * fraction_scale);

    if (fill.base < fill.limit && x < a.dst_width)
        return send_block(a, fill, block);
    end_row_unsent(fill, block);
    return block;
}

// Places a returned block's results in its row and, for a row's last block, pads the
// rest of the row. Returns 1 when the block completed its row.
int read_back(const area &a, xfer_block *block, int32_t state)
{
    uint8_t *row = a.dst_row(block->rows);
    const int first = block->first;
    const int width = block->width;
    if (width > 0)
        copyfromzeph_phased(quon::buffer_of(block), row + first, width);
    int completed = 0;
    if (state == QUON_TAG_ROW_ENDS) {
        if (first + width < a.dst_width)
            std::memset(row + first + width, a.pad_byte(block->rows), static_cast<size_t>(a.dst_width - first - width));
        completed = 1;
    }
    quon::store_state(block, QUON_STATE_FREE);
    return completed;
}

} // namespace

extern "C" void *init(int tap_count, const int16_t *taps)
{
    const module_calls::call_slot slot;
    if (!slot || bind_access_library() == 0)
        return nullptr;
    big_endian::store32(args, static_cast<uint32_t>(tap_count));
    if (tap_count == 4) {
        for (int p = 0; p < SKEW_PHASES; ++p)
            store_lanes(p, taps + 4 * p);
    } else if (tap_count == 2) {
        // Two taps weigh the bytes 2 and 1 before the base pointer: the middle lanes.
        for (int p = 0; p < SKEW_PHASES; ++p) {
            const int16_t lanes[SKEW_LANES] = {0, taps[2 * p], taps[2 * p + 1], 0};
            store_lanes(p, lanes);
        }
    } else {
        return nullptr;
    }
    args_set = true;
    return reinterpret_cast<void *>(&apply);
}

extern "C" int apply(const uint8_t *src, uint8_t *dst, int rows, int src_width, int dst_width, int src_stride,
                     int dst_stride, const int32_t *row_start, const int32_t *row_length)
{
    const module_calls::call_slot slot;
    if (!slot || !args_set)
        return 0;
    if (rows > 0 && !rows_acceptable(rows, src_width, row_length))
        return 0;

    xfer_block *block = quon_start(skew, args, SKEW_ARGS_BYTES);
    if (block == nullptr)
        return 0;

    const area a{src, dst, rows, src_width, dst_width, src_stride, dst_stride, row_start, row_length};
    fill_side fill;
    int completed = 0;
    while (completed < rows) {
        const int32_t state = quon::load_state(block);
        if (state == QUON_STATE_FREE) {
            if (fill.open)
                block = send_block(a, fill, block);
            else if (fill.row < rows)
                block = start_row(a, fill, block);
            else
                block = quon_send(block);
        } else if (state == QUON_TAG_ROW_GOES_ON || state == QUON_TAG_ROW_ENDS) {
            completed += read_back(a, block, state);
        } else {
            quon::wait_while(block, state); // the coprocessor still has it
        }
    }
    quon_stop();
    return 1;
}
