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

/* Two words serve a column whose taps fit the 8 bytes from the aligned word of its
 * first; the others take three, shifted by the first tap's place in its word (1 to
 * 3 bytes), so that lane k weighs tap k either way. A window that would run past the
 * row's end starts at the last aligned place that fits instead, its lanes moved along
 * to match, so nothing outside the row is read: within a span of 64 this happens only
 * to two-word windows, and only lanes beyond the tap count, which are 0, fall off. */
void hscale_take_record(const u8 *record, const u8 *args)
{
    s32 taps = (s32)zeph_load32(args + RESAMPLE_ARGS_TAP_COUNT);
    u32 used = taps > RESAMPLE_LANES ? RESAMPLE_LANES : taps < 0 ? 0 : (u32)taps;
    struct hscale_column *c = hscale_columns;
    const u8 *phase = record + RESAMPLE_BATCH_SLOTS;
#pragma clang loop unroll(disable)
    for (const u8 *offsets = record + RESAMPLE_BATCH_OFFSETS;
         offsets < record + RESAMPLE_BATCH_OFFSETS + HSCALE_COLUMNS;
         ++offsets, ++c, phase += RESAMPLE_PHASE_BLOCK_BYTES) {
        u32 offset = *offsets;
        u32 skip = offset & 3;
        if (skip + used <= RESAMPLE_LANES)
            skip = 0;
        u32 last = RESAMPLE_ROW_BYTES - 8 - (skip ? 4 : 0);
        u32 start = offset & ~3u;
        if (start > last)
            start = last;
        c->start = start;
        c->left = 8 * skip;
        c->right = 32 - 8 * skip;
        u32 first = offset - start - skip;
#pragma clang loop unroll(disable)
        for (u32 j = 0; j < RESAMPLE_LANES; ++j) {
            u32 k = j - first; /* wraps above the lanes before the first tap */
            c->lanes[j] = k < RESAMPLE_LANES ? (s16)(phase[2 * k] << 8 | phase[2 * k + 1]) : 0;
        }
        /* A two-word window whose second word weighs nothing skips it. */
        if (!skip && !(c->lanes[4] | c->lanes[5] | c->lanes[6] | c->lanes[7]))
            c->right = 0;
    }
}
