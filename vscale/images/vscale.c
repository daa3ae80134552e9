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
/* Per output row: the first buffer row its taps read, and its lanes, each lane in
 * both halves of a word. */
static u32 start[OUTPUT_ROWS];
static u32 lanes[OUTPUT_ROWS][8];

/* An output row whose taps would run past the buffer's last row reads the last window
 * that fits instead, so nothing outside the buffer is ever read. Only a record whose
 * span exceeds the buffer has such output rows, and what they receive is then
 * arbitrary. */
static void take_record(const u8 *record, const u8 *args)
{
    s32 count = zeph_s32(args);
    taps = count > 8 ? 8 : count < 0 ? 0 : count;
    u32 last = BUFFER_ROWS - (u32)taps;
    for (int g = 0; g < OUTPUT_ROWS; ++g) {
        u32 offset = record[16 + g];
        const u16 *phase = (const u16 *)(record + 32 + 16 * g);
        start[g] = offset > last ? last : offset;
        for (int k = 0; k < 8; ++k)
            lanes[g][k] = (u32)phase[k] << 16 | phase[k];
    }
}

/* Output row i at the four columns from `column`, as a big-endian word. Each tap's
 * four bytes are widened to halfword pairs and weighed into one accumulator per
 * column; the fractional multiply doubles every product, so the rounded shift by 16
 * gives clamp-free (sum + 16384) >> 15. Shifting that left by 23 with saturation puts
 * it, saturated to 16 bits, << 7 in the top half, from which the byte packing takes
 * bits 14..7: 0 for a negative result, 255 for one above 255. */
static __attribute__((noinline)) u32 result_word(const u8 *column, int i)
{
    const u8 *p = column + ROW_BYTES * start[i];
    const u32 *l = lanes[i];
    int n = taps;
    u32 w, a, b, lane, x0, x1, x2, x3;
    __asm__ volatile(".set push\n\t"
                     ".set noreorder\n\t"
                     "mult $ac0, $zero, $zero\n\t"
                     "mult $ac1, $zero, $zero\n\t"
                     "mult $ac2, $zero, $zero\n\t"
                     "blez %[n], 2f\n\t"
                     "mult $ac3, $zero, $zero\n"
                     "1:\n\t"
                     "lw %[w], 0(%[p])\n\t"
                     "lw %[lane], 0(%[l])\n\t"
                     "preceu.ph.qbl %[a], %[w]\n\t"
                     "preceu.ph.qbr %[b], %[w]\n\t"
                     "maq_s.w.phl $ac0, %[a], %[lane]\n\t"
                     "maq_s.w.phr $ac1, %[a], %[lane]\n\t"
                     "maq_s.w.phl $ac2, %[b], %[lane]\n\t"
                     "maq_s.w.phr $ac3, %[b], %[lane]\n\t"
                     "addiu %[n], %[n], -1\n\t"
                     "addiu %[p], %[p], 64\n\t"
                     "bgtz %[n], 1b\n\t"
                     "addiu %[l], %[l], 4\n"
                     "2:\n\t"
                     "extr_r.w %[x0], $ac0, 16\n\t"
                     "extr_r.w %[x1], $ac1, 16\n\t"
                     "extr_r.w %[x2], $ac2, 16\n\t"
                     "extr_r.w %[x3], $ac3, 16\n\t"
                     "shll_s.w %[x0], %[x0], 23\n\t"
                     "shll_s.w %[x1], %[x1], 23\n\t"
                     "shll_s.w %[x2], %[x2], 23\n\t"
                     "shll_s.w %[x3], %[x3], 23\n\t"
                     "precrq.ph.w %[x0], %[x0], %[x1]\n\t"
                     "precrq.ph.w %[x2], %[x2], %[x3]\n\t"
                     "precrqu_s.qb.ph %[x0], %[x0], %[x2]\n\t"
                     ".set pop\n\t"
                     : [p] "+r"(p), [l] "+r"(l), [n] "+r"(n), [w] "=&r"(w), [a] "=&r"(a), [b] "=&r"(b),
                       [lane] "=&r"(lane), [x0] "=&r"(x0), [x1] "=&r"(x1), [x2] "=&r"(x2), [x3] "=&r"(x3)
                     :
                     : "hi", "lo", "$ac1hi", "$ac1lo", "$ac2hi", "$ac2lo", "$ac3hi", "$ac3lo", "memory");
    return x0;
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
