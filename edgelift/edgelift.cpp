// edgelift: the combining step of unsharp masking. The source plane and the
// destination's current content go side by side through the coprocessor in batches
// of 16 rows and strips of up to 56 columns; the combined rows replace the destination.
#include "big_endian.h"
#include "binding.h"
#include "edgelift_records.h"
#include "block_loop.h"
#include "call_slot.h"
#include "image_ops_entries.h"
#include "edgelift_images.h"
#include "row_copy.h"
#include "shift_word.h"
#include "strip_batches.h"

#include <cstdint>
#include <cstring>

extern "C" {
QUON_EXPORT edgelift_init_fn init;
QUON_EXPORT edgelift_apply_fn apply;
}

namespace {

constexpr shift_word noshift = {{8, 8, 8, 8}};

// amount (4096ths, big-endian signed 16 bits), aux (low 16 bits, big-endian).
unsigned char args[EDGELIFT_ARGS_BYTES];
// Set by the first init that succeeds: until then an entry returns 0.
bool args_set = false;

bool at_4_mod_8(const void *p) { return (reinterpret_cast<uintptr_t>(p) & 7) == 4; }

template <int N>
void move(const uint8_t *from, uint8_t *to)
{
    unsigned char word[N];
    std::memcpy(word, from, N);
    std::memcpy(to, word, N);
}

// Shift byte of the rows that start at p: 4 when they lie at 4 mod 8, else 8.
uint8_t shift_byte(uintptr_t p) { return (p & 7) == 4 ? 4 : 8; }

// A full 56-column strip row into its buffer row by aligned words. A row at 4 mod 8
// occupies row bytes 4-59, any other row bytes 8-63.
void place_full_row(const uint8_t *a, uint8_t *row)
{
    if (at_4_mod_8(a)) {
        move<4>(a, row + 4);
        for (int j = 0; j < 6; ++j)
            move<8>(a + 4 + 8 * j, row + 8 + 8 * j);
        move<4>(a + 52, row + 56);
    } else {
        for (int j = 0; j < 7; ++j)
            move<8>(a + 8 * j, row + 8 + 8 * j);
    }
}

// The inverse of place_full_row, for a destination row q.
void take_full_row(const uint8_t *row, uint8_t *q)
{
    if (at_4_mod_8(q)) {
        move<4>(row + 4, q);
        for (int j = 0; j < 6; ++j)
            move<8>(row + 8 + 8 * j, q + 4 + 8 * j);
        move<4>(row + 56, q + 52);
    } else {
        for (int j = 0; j < 7; ++j)
            move<8>(row + 8 + 8 * j, q + 8 * j);
    }
}

// One apply call's strips: source and destination rows side by side into the
// buffer, the combined rows back over the destination.
struct strips {
    const uint8_t *src;
    uint8_t *dst;
    int src_stride, dst_stride;
    bool same_phase; // source and destination rows at the same offset mod 4
    shift_word shift; // for full strips

    void place_strip(uint8_t *buffer, int v, int w, int rows, int len) const
    {
        for (int i = 0; i < rows; ++i) {
            const uint8_t *a = src + ptrdiff_t(v + i) * src_stride + w;
            const uint8_t *b = dst + ptrdiff_t(v + i) * dst_stride + w;
            uint8_t *src_row = buffer + EDGELIFT_ROW_BYTES * i;
            uint8_t *dst_row = buffer + EDGELIFT_DST_HALF + EDGELIFT_ROW_BYTES * i;
            if (len == EDGELIFT_FULL_STRIP)
                place_full_row(a, src_row);
            else
                copytozeph(a, src_row + 8, len);
            if (len == EDGELIFT_FULL_STRIP && same_phase)
                place_full_row(b, dst_row);
            else
                copytozeph(b, dst_row + 8, len);
        }
        store_shift_word(buffer, len == EDGELIFT_FULL_STRIP ? shift : noshift);
    }

    void take_strip(const uint8_t *buffer, int u, int k, int rows, int len) const
    {
        for (int r = 0; r < rows; ++r) {
            uint8_t *q = dst + ptrdiff_t(u + r) * dst_stride + k;
            const uint8_t *row = buffer + EDGELIFT_DST_HALF + EDGELIFT_ROW_BYTES * r;
            if (len == EDGELIFT_FULL_STRIP && same_phase)
                take_full_row(row, q);
            else
                copyfromzeph(row + 8, q, len);
        }
    }
};

} // namespace

extern "C" void *init(int amount, int aux)
{
    const module_calls::call_slot slot;
    if (!slot || bind_access_library() == 0)
        return nullptr;
    // Amounts whose 4096ths do not fit the signed 16-bit field would reach the
    // image as a different amount, even with the opposite sign: refused.
    const int64_t scaled = int64_t(amount) * 4096 / 100;
    if (scaled < INT16_MIN || scaled > INT16_MAX)
        return nullptr;
    big_endian::store16(args + EDGELIFT_ARGS_AMOUNT, uint16_t(scaled));
    big_endian::store16(args + EDGELIFT_ARGS_AUX, uint16_t(aux));
    args_set = true;
    return reinterpret_cast<void *>(&apply);
}

extern "C" int apply(const uint8_t *src, uint8_t *dst, int width, int height, int src_stride, int dst_stride)
{
    const module_calls::call_slot slot;
    if (!slot || !args_set)
        return 0;
    xfer_block *block = quon_start(edgelift, args, sizeof args);
    if (block == nullptr)
        return 0;

    const uintptr_t s = reinterpret_cast<uintptr_t>(src);
    const uintptr_t d = reinterpret_cast<uintptr_t>(dst);
    const int lead = lead_columns(s, width, 4);
    const bool same_phase = s % 4 == d % 4;

    // One shift word serves every full strip: full batches hold an even number of
    // rows and full strips are 56 columns wide, so each row keeps its class.
    shift_word shift = noshift;
    shift.b[0] = shift_byte(s + lead);
    shift.b[1] = shift_byte(s + lead + uintptr_t(intptr_t(src_stride)));
    if (same_phase) {
        shift.b[2] = shift_byte(d + lead);
        shift.b[3] = shift_byte(d + lead + uintptr_t(intptr_t(dst_stride)));
    }

    strips area{src, dst, src_stride, dst_stride, same_phase, shift};
    strip_batches<strips> batches(area, width, height, EDGELIFT_BATCH_ROWS, EDGELIFT_FULL_STRIP, lead);
    block_loop::run(batches, block);
    quon_stop();
    return 1;
}
