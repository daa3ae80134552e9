/* vscale: up to 8 output rows of 64 columns per data block.
 *
 * A batch record (tag 1) gives each output row the buffer row of its first tap and
 * its phase block of eight Q15 lanes. Every later data block (tag 2) holds a strip of
 * source rows 64 bytes apart; result column x of output row i is
 * clamp((sum of lane k * byte x of buffer row (offset i + k) + 16384) >> 15) and goes
 * to byte x of buffer row i. Result rows overwrite source rows that later output rows
 * may still need, so each 4-column group is computed for every output row in
 * registers before any of it is stored. */
#include "zeph.h"

#define OUTPUT_ROWS 8
#define BUFFER_ROWS 32
#define ROW_BYTES 64

/* Taps per output the block loop runs: the tap count, at most eight lanes. */
static int taps;
/* Per output row: the first buffer row its taps read, and its lanes as whole words. */
static u32 start[OUTPUT_ROWS];
static s32 lanes[OUTPUT_ROWS][8];

/* An output row whose taps would run past the buffer's end reads the last window that fits
 * instead, so nothing outside the buffer is ever read. Only a record whose span
 * exceeds the buffer has such output rows, and what they receive is then arbitrary. */
static void take_record(const u8 *record, const u8 *args)
{
    s32 count = zeph_s32(args);
    taps = count > 8 ? 8 : count < 0 ? 0 : count;
    u32 last = BUFFER_ROWS - (u32)taps;
    for (int g = 0; g < OUTPUT_ROWS; ++g) {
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

/* Output row i at columns column to column + 3, as a big-endian word. */
static __attribute__((noinline)) u32 result_word(const u8 *column, int i)
{
    const u8 *p = column + ROW_BYTES * start[i];
    const s32 *l = lanes[i];
    s32 s0 = 16384, s1 = 16384, s2 = 16384, s3 = 16384;
    for (int k = 0; k < taps; ++k, p += ROW_BYTES) {
        u32 w = zeph_load32(p);
        s32 c = l[k];
        s0 += c * (s32)(w >> 24);
        s1 += c * (s32)((w >> 16) & 255);
        s2 += c * (s32)((w >> 8) & 255);
        s3 += c * (s32)(w & 255);
    }
    return pack_pixels(s0, s1, s2, s3);
}

void zeph_block(u8 *buffer, const volatile zeph_desc *desc, const u8 *args)
{
    if (desc->tag == 1) {
        take_record(buffer, args);
        return;
    }
    /* Every slot is worked out, whatever the batch's row count: a slot beyond it reads
     * a window inside the buffer and lands in a buffer row the host never reads. */
    for (u8 *column = buffer; column < buffer + ROW_BYTES; column += 4) {
        u32 r0 = result_word(column, 0);
        u32 r1 = result_word(column, 1);
        u32 r2 = result_word(column, 2);
        u32 r3 = result_word(column, 3);
        u32 r4 = result_word(column, 4);
        u32 r5 = result_word(column, 5);
        u32 r6 = result_word(column, 6);
        u32 r7 = result_word(column, 7);
        zeph_store32(column, r0);
        zeph_store32(column + 1 * ROW_BYTES, r1);
        zeph_store32(column + 2 * ROW_BYTES, r2);
        zeph_store32(column + 3 * ROW_BYTES, r3);
        zeph_store32(column + 4 * ROW_BYTES, r4);
        zeph_store32(column + 5 * ROW_BYTES, r5);
        zeph_store32(column + 6 * ROW_BYTES, r6);
        zeph_store32(column + 7 * ROW_BYTES, r7);
    }
}
