/* hscale: 16 output columns of 32 buffer rows per data block.
 *
 * A batch record (tag 1) gives each column the byte offset of its first tap within
 * a buffer row and its phase block of eight Q15 lanes. Every later data block (tag 2)
 * holds source rows 64 bytes apart; result byte g of row i is
 * clamp((sum of lane k * row byte (offset g + k) + 16384) >> 15) and goes to byte g
 * of the same row. A row's 16 results are built in registers and stored as four
 * words only after all of them are made, since they overwrite the row's first bytes. */
#include "zeph.h"

#define COLUMNS 16
#define ROWS 32
#define ROW_BYTES 64

/* Taps per column the block loop runs: the tap count, at most eight lanes. */
static int taps;
/* Per column: where its taps start in a row, and its lanes as whole words. */
static u32 start[COLUMNS];
static s32 lanes[COLUMNS][8];

/* A column whose taps would run past the row's end reads the last window that fits
 * instead, so nothing outside the row is ever read. Only a record whose span
 * exceeds the row has such columns, and what they receive is then arbitrary. */
static void take_record(const u8 *record, const u8 *args)
{
    s32 count = zeph_s32(args);
    taps = count > 8 ? 8 : count < 0 ? 0 : count;
    u32 last = ROW_BYTES - (u32)taps;
    for (int g = 0; g < COLUMNS; ++g) {
        u32 offset = record[16 + g];
        const s16 *phase = (const s16 *)(record + 32 + 16 * g);
        start[g] = offset > last ? last : offset;
        for (int k = 0; k < 8; ++k)
            lanes[g][k] = phase[k];
    }
}

typedef short v2q15 __attribute__((vector_size(4)));
typedef signed char v4i8 __attribute__((vector_size(4)));

/* Four rounded sums (16384 already added) to four bytes clamp(sum >> 15), first sum in
 * the word's top byte. sum << 8, saturated, holds sum >> 8 in its top half, itself
 * saturated to 16 bits; the unsigned byte packing then takes bits 14..7 of each half,
 * giving 0 for a negative half and 255 for one of 255 << 7 or more. */
static inline u32 pack_pixels(s32 s0, s32 s1, s32 s2, s32 s3)
{
    v2q15 left = __builtin_mips_precrq_ph_w(__builtin_mips_shll_s_w(s0, 8), __builtin_mips_shll_s_w(s1, 8));
    v2q15 right = __builtin_mips_precrq_ph_w(__builtin_mips_shll_s_w(s2, 8), __builtin_mips_shll_s_w(s3, 8));
    v4i8 bytes = __builtin_mips_precrqu_s_qb_ph(left, right);
    u32 word;
    __builtin_memcpy(&word, &bytes, 4);
    return word;
}

static inline s32 pixel_sum(const u8 *row, int g)
{
    const u8 *p = row + start[g];
    const s32 *l = lanes[g];
    s32 sum = 16384;
    for (int k = 0; k < taps; ++k)
        sum += l[k] * p[k];
    return sum;
}

/* Columns g to g + 3 of one row as a big-endian word. */
static __attribute__((noinline)) u32 pixel_word(const u8 *row, int g)
{
    return pack_pixels(pixel_sum(row, g), pixel_sum(row, g + 1), pixel_sum(row, g + 2), pixel_sum(row, g + 3));
}

void zeph_block(u8 *buffer, const volatile zeph_desc *desc, const u8 *args)
{
    if (desc->tag == 1) {
        take_record(buffer, args);
        return;
    }
    for (u8 *row = buffer; row < buffer + ROWS * ROW_BYTES; row += ROW_BYTES) {
        u32 w0 = pixel_word(row, 0);
        u32 w1 = pixel_word(row, 4);
        u32 w2 = pixel_word(row, 8);
        u32 w3 = pixel_word(row, 12);
        zeph_store32(row, w0);
        zeph_store32(row + 4, w1);
        zeph_store32(row + 8, w2);
        zeph_store32(row + 12, w3);
    }
}
