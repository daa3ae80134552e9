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
u32 hscale_skip_bytes;

/* A column whose window would run past the row's end reads the last window that
 * fits instead, its lanes moved along to match, so nothing outside the row is read.
 * With a span of at most 64 only lanes beyond the tap count, which are 0, fall off. */
void hscale_take_record(const u8 *record, const u8 *args)
{
    s32 taps = (s32)zeph_load32(args + RESAMPLE_ARGS_TAP_COUNT);
    u32 window = taps > 4 ? 8 : 4;
    /* Up to four taps only the second window word runs: the window starts 4 bytes
     * on and the lanes sit in the last two pairs. */
    u32 skipped = 8 - window;
    hscale_skip_bytes = skipped * HSCALE_WINDOW_WORD_BYTES / 4;
    u32 last = RESAMPLE_ROW_BYTES - window;
    struct hscale_column *c = hscale_columns;
    const u8 *phase = record + RESAMPLE_BATCH_SLOTS;
#pragma clang loop unroll(disable)
    for (const u8 *offsets = record + RESAMPLE_BATCH_OFFSETS;
         offsets < record + RESAMPLE_BATCH_OFFSETS + HSCALE_COLUMNS;
         ++offsets, ++c, phase += RESAMPLE_PHASE_BLOCK_BYTES) {
        u32 offset = *offsets;
        s32 shift = offset > last ? (s32)(offset - last) : 0;
        c->start = offset - (u32)shift - skipped;
        /* Lane pair m holds lanes 2m - shift and 2m + 1 - shift, read as they lie;
         * lanes before the phase block's first are 0. */
        u32 *to = c->lane_pairs + skipped / 2;
#pragma clang loop unroll(disable)
        for (s32 k = -shift; k < (s32)window - shift; k += 2, ++to) {
            u32 pair = zeph_s32(phase + 2 * k);
            *to = k >= 0 ? pair : k == -1 ? pair & 0xffff : 0;
        }
    }
}
