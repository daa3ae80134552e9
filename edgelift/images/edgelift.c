/* Unsharp-mask combining step over one block: 16 rows of 56 pixels in each half.
 *
 * The source half (bytes 0-1023) holds the original plane, the destination half
 * (1024-2047) the blurred copy; the result replaces the destination half in place.
 * With d = original - blurred: where |d| <= threshold the original pixel is kept,
 * otherwise clamp(original + ((d * amount + 2048) >> 12)), amount in 4096ths.
 *
 * Shift bytes 0-3 give each half's column-0 offset for even and odd rows (4 or 8);
 * both are multiples of 4, so every row is read and written a word at a time. */
#include "edgelift_records.h"
#include "zeph.h"

enum {
    rows_per_block = EDGELIFT_BATCH_ROWS,
    row_bytes = EDGELIFT_ROW_BYTES,
    words_per_row = EDGELIFT_FULL_STRIP / 4,
    dst_half = EDGELIFT_DST_HALF
};

static s32 amount;
static s32 threshold;

void zeph_begin(const u8 *args, int args_len)
{
    (void)args_len;
    amount = zeph_s16(args + EDGELIFT_ARGS_AMOUNT);
    threshold = (s32)(((u32)args[EDGELIFT_ARGS_AUX] << 8) | args[EDGELIFT_ARGS_AUX + 1]);
}

static inline u32 combine(u32 original, u32 blurred)
{
    s32 d = (s32)original - (s32)blurred;
    s32 magnitude = d < 0 ? -d : d;
    s32 r = (s32)original + ((d * amount + 2048) >> 12);
    r = r < 0 ? 0 : r;
    r = r > 255 ? 255 : r;
    return magnitude <= threshold ? original : (u32)r;
}

void zeph_block(u8 *buffer, const volatile zeph_desc *desc, const u8 *args)
{
    (void)desc;
    (void)args;
    const u32 shift = zeph_load32(buffer);
    const u32 src_offset[2] = {shift >> 24, (shift >> 16) & 0xff};
    const u32 dst_offset[2] = {(shift >> 8) & 0xff, shift & 0xff};
    for (int i = 0; i < rows_per_block; ++i) {
        const u8 *s = buffer + row_bytes * i + src_offset[i & 1];
        u8 *b = buffer + dst_half + row_bytes * i + dst_offset[i & 1];
        for (int w = 0; w < words_per_row; ++w) {
            u32 sw = zeph_load32(s + 4 * w), bw = zeph_load32(b + 4 * w);
            u32 out = combine(sw >> 24, bw >> 24) << 24 | combine((sw >> 16) & 0xff, (bw >> 16) & 0xff) << 16 |
                      combine((sw >> 8) & 0xff, (bw >> 8) & 0xff) << 8 | combine(sw & 0xff, bw & 0xff);
            zeph_store32(b + 4 * w, out);
        }
    }
}
