// Matrix filter: a 3x3 or 5x5 kernel of 16-bit coefficients with a scale and an
// offset, run on the coprocessor. init keeps the parameters in `args` and picks the
// program image; apply streams the area through the transfer blocks as batches of
// rows and strips of up to 48 columns.
#include "big_endian.h"
#include "binding.h"
#include "fullkern_records.h"
#include "block_loop.h"
#include "call_slot.h"
#include "image_ops_entries.h"
#include "fullkern_images.h"
#include "row_copy.h"
#include "shift_word.h"
#include "strip_batches.h"

#include <cstdint>
#include <cstring>

extern "C" {
QUON_EXPORT fullkern_init_fn init;
QUON_EXPORT fullkern_apply_fn apply;
}

namespace {

// The record the program image receives (fullkern_records.h), big-endian.
unsigned char args[FULLKERN_ARGS_BYTES];

const unsigned char *zeph_code = nullptr;
// Set by the first init that succeeds: until then an entry returns 0.
bool args_set = false;

// Input column 0 at byte 8 of every row, results from byte 0.
constexpr shift_word noshift = {{8, 8, 0, 0}};

// 1/scale as a fraction of 32768; exactly 1 and -1 are kept as +-32767.
int recip_of(int scale)
{
    switch (scale) {
    case -1:
        return -32767;
    case 0:
        return 0;
    case 1:
        return 32767;
    default:
        return 32768 / scale;
    }
}

// Mode bits: which row classes lie at 4 mod 8. Read off the call's shift word
// against noshift.
enum copy_mode : int {
    even_input_offset = 1,
    odd_input_offset = 2,
    even_output_offset = 4,
    odd_output_offset = 8,
};

// The four alignment cases of one side, as the input bits (output bits: shifted by 2).
enum side_case : int {
    all_aligned = 0,
    even_offset = 1, // even rows at 4 mod 8, odd rows aligned
    odd_offset = 2,  // odd rows at 4 mod 8, even rows aligned
    all_offset = 3,
};
constexpr int input_bits = even_input_offset | odd_input_offset;
constexpr int output_bits = even_output_offset | odd_output_offset;
constexpr int output_shift = 2;

int copy_mode_of(shift_word word)
{
    int mode = 0;
    for (int i = 0; i < 4; ++i)
        if (word.b[i] != noshift.b[i])
            mode |= 1 << i;
    return mode;
}

// A full strip of `count` buffer rows, one loop per input alignment case so that no
// row is tested on its own; alternating cases go two rows per pass, and an odd last
// row takes the even-row layout.
void place_full_strip(side_case input_case, const uint8_t *p, int stride, uint8_t *buffer, int count)
{
    int i = 0;
    switch (input_case) {
    case all_aligned:
        for (; i < count; ++i, p += stride)
            place_strip_row_aligned(p, buffer + i * FULLKERN_ROW_BYTES);
        break;
    case all_offset:
        for (; i < count; ++i, p += stride)
            place_strip_row_offset(p, buffer + i * FULLKERN_ROW_BYTES);
        break;
    case even_offset:
        for (; i + 1 < count; i += 2, p += 2 * stride) {
            place_strip_row_offset(p, buffer + i * FULLKERN_ROW_BYTES);
            place_strip_row_aligned(p + stride, buffer + (i + 1) * FULLKERN_ROW_BYTES);
        }
        if (i < count)
            place_strip_row_offset(p, buffer + i * FULLKERN_ROW_BYTES);
        break;
    case odd_offset:
        for (; i + 1 < count; i += 2, p += 2 * stride) {
            place_strip_row_aligned(p, buffer + i * FULLKERN_ROW_BYTES);
            place_strip_row_offset(p + stride, buffer + (i + 1) * FULLKERN_ROW_BYTES);
        }
        if (i < count)
            place_strip_row_aligned(p, buffer + i * FULLKERN_ROW_BYTES);
        break;
    }
}

// The read-back counterpart for 48 result columns, by the output case.
void take_full_strip(side_case output_case, const uint8_t *buffer, uint8_t *q, int stride, int count)
{
    int r = 0;
    switch (output_case) {
    case all_aligned:
        for (; r < count; ++r, q += stride)
            take_strip_row_aligned(buffer + r * FULLKERN_ROW_BYTES, q);
        break;
    case all_offset:
        for (; r < count; ++r, q += stride)
            take_strip_row_offset(buffer + r * FULLKERN_ROW_BYTES, q);
        break;
    case even_offset:
        for (; r + 1 < count; r += 2, q += 2 * stride) {
            take_strip_row_offset(buffer + r * FULLKERN_ROW_BYTES, q);
            take_strip_row_aligned(buffer + (r + 1) * FULLKERN_ROW_BYTES, q + stride);
        }
        if (r < count)
            take_strip_row_offset(buffer + r * FULLKERN_ROW_BYTES, q);
        break;
    case odd_offset:
        for (; r + 1 < count; r += 2, q += 2 * stride) {
            take_strip_row_aligned(buffer + r * FULLKERN_ROW_BYTES, q);
            take_strip_row_offset(buffer + (r + 1) * FULLKERN_ROW_BYTES, q + stride);
        }
        if (r < count)
            take_strip_row_aligned(buffer + r * FULLKERN_ROW_BYTES, q);
        break;
    }
}

// One apply call's strips: a batch's rows and their context into the buffer, the
// results back to the destination.
struct strips {
    const uint8_t *src;
    uint8_t *dst;
    int src_stride, dst_stride;
    int half;
    shift_word word; // for full strips
    int mode;        // copy mode bits of that word
    bool same_phase; // source and destination rows at the same offset mod 4

    void place_strip(uint8_t *buffer, int v, int w, int rows, int len) const
    {
        const uint8_t *p = src + ptrdiff_t(v - half) * src_stride + w;
        const int count = rows + 2 * half;
        if (len < strip_columns) {
            for (int i = 0; i < count; ++i)
                copytozeph(p + ptrdiff_t(i) * src_stride - 8, buffer + i * FULLKERN_ROW_BYTES, len + 14);
            store_shift_word(buffer, noshift);
        } else {
            place_full_strip(side_case(mode & input_bits), p, src_stride, buffer, count);
            store_shift_word(buffer, word);
        }
    }

    void take_strip(const uint8_t *buffer, int u, int k, int rows, int len) const
    {
        uint8_t *q = dst + ptrdiff_t(u) * dst_stride + k;
        if (len == strip_columns && same_phase) {
            take_full_strip(side_case((mode & output_bits) >> output_shift), buffer, q, dst_stride, rows);
        } else {
            for (int r = 0; r < rows; ++r)
                copyfromzeph(buffer + r * FULLKERN_ROW_BYTES, q + ptrdiff_t(r) * dst_stride, len);
        }
    }
};

} // namespace

extern "C" void *init(const int16_t *kernel, int half, int scale, int offset)
{
    const module_calls::call_slot slot;
    if (!slot || bind_access_library() == 0)
        return nullptr;
    if (half != 1 && half != 2)
        return nullptr;
    const int size = 2 * half + 1;
    big_endian::store16(args + FULLKERN_ARGS_RECIP, recip_of(scale));
    // Slots beyond size*size keep what an earlier init left there.
    for (int i = 0; i < size * size; ++i)
        big_endian::store16(args + FULLKERN_ARGS_COEF + 2 * i, kernel[i]);
    big_endian::store16(args + FULLKERN_ARGS_OFFSET, offset);
    big_endian::store32(args + FULLKERN_ARGS_SIZE, size);
    zeph_code = half == 1 ? fullkern3x3 : fullkern5x5;
    args_set = true;
    return reinterpret_cast<void *>(&apply);
}

extern "C" int apply(const uint8_t *src, uint8_t *dst, int width, int height, int src_stride, int dst_stride)
{
    const module_calls::call_slot slot;
    if (!slot || !args_set)
        return 0;
    xfer_block *block = quon_start(zeph_code, args, FULLKERN_ARGS_BYTES);
    if (block == nullptr)
        return 0;

    const int size = big_endian::load32(args + FULLKERN_ARGS_SIZE);
    const int half = size / 2;
    const int batch_limit = FULLKERN_BUFFER_ROWS - (size - 1);
    const int lead = lead_columns(reinterpret_cast<uintptr_t>(src), width, 4);

    const shift_word word = make_shift_word(reinterpret_cast<uintptr_t>(src), reinterpret_cast<uintptr_t>(dst),
                                            src_stride, dst_stride, half, lead, noshift);
    const bool same_phase = reinterpret_cast<uintptr_t>(src) % 4 == reinterpret_cast<uintptr_t>(dst) % 4;
    strips area{src, dst, src_stride, dst_stride, half, word, copy_mode_of(word), same_phase};
    strip_batches<strips> batches(area, width, height, batch_limit, strip_columns, lead);
    block_loop::run(batches, block);
    quon_stop();
    return 1;
}
