/* hscale: 16 output columns of 32 buffer rows per data block.
 *
 * A batch record (tag 1) gives each column the byte offset of its first tap within
 * a buffer row and its phase block of eight Q15 lanes. Every later data block (tag 2)
 * holds source rows 64 bytes apart; result byte g of row i is
 * clamp((sum of lane k * row byte (offset g + k) + 16384) >> 15) and goes to byte g
 * of the same row. The sums run in hscale_rows.S; this part turns a record into the
 * per-column table it reads. */
#include "hscale_columns.h"

struct hscale_column hscale_columns[HSCALE_COLUMNS];
u32 hscale_window;

/* A column's window starts at the aligned word holding its first tap, so that the
 * block loop reads rows with aligned loads only; lane k goes to the window byte of
 * tap k. A window that would run past the row's end starts at the last aligned place
 * that fits instead, its lanes moved along to match, so nothing outside the row is
 * read. Within a span of 64 only lanes beyond the tap count, which are 0, fall off. */
void hscale_take_record(const u8 *record, const u8 *args)
{
    s32 taps = (s32)zeph_load32(args + RESAMPLE_ARGS_TAP_COUNT);
    u32 window = taps > 4 ? HSCALE_WIDE_WINDOW : HSCALE_NARROW_WINDOW;
    hscale_window = window;
    u32 last = RESAMPLE_ROW_BYTES - window;
    struct hscale_column *c = hscale_columns;
    const u8 *phase = record + RESAMPLE_BATCH_SLOTS;
#pragma clang loop unroll(disable)
    for (const u8 *offsets = record + RESAMPLE_BATCH_OFFSETS;
         offsets < record + RESAMPLE_BATCH_OFFSETS + HSCALE_COLUMNS;
         ++offsets, ++c, phase += RESAMPLE_PHASE_BLOCK_BYTES) {
        u32 offset = *offsets;
        u32 start = offset & ~3u;
        if (start > last)
            start = last;
        c->start = start;
#pragma clang loop unroll(disable)
        for (u32 j = 0; j < HSCALE_WIDE_WINDOW; ++j)
            c->lanes[j] = 0;
        u32 first = offset - start;
#pragma clang loop unroll(disable)
        for (u32 k = 0; k < RESAMPLE_LANES && first + k < window; ++k)
            c->lanes[first + k] = (s16)(phase[2 * k] << 8 | phase[2 * k + 1]);
    }
}
