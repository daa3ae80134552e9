/* vscale: up to 8 output rows of 64 columns per data block.
 *
 * A batch record (tag 1) gives each output row the buffer row of its first tap and
 * its phase block of eight Q15 lanes. Every later data block (tag 2) holds a strip of
 * source rows 64 bytes apart; result column x of output row i is
 * clamp((sum of lane k * byte x of buffer row (offset i + k) + 16384) >> 15) and goes
 * to byte x of buffer row i. Result rows overwrite source rows that later output rows
 * may still need, so each 8-column group is computed for every output row before
 * any of it is stored. */
#include "resample_records.h"
#include "zeph.h"

#define OUTPUT_ROWS 8
#define BUFFER_ROWS RESAMPLE_BUFFER_ROWS
#define ROW_BYTES RESAMPLE_ROW_BYTES

/* Taps per output the block loop runs: 1 to 8. */
static int taps;
/* Per output row i, 64 bytes apart so that bits 6 to 10 of a result's buffer address
 * pick it: the distance from the result's place (row i) to its first tap (row start),
 * and its lanes, each lane in both halves of a word. */
static struct slot {
    s32 to_first_tap;
    u32 lanes[8];
    u32 unused[7];
} slots[OUTPUT_ROWS];

/* An output row whose taps would run past the buffer's last row reads the last window
 * that fits instead, so nothing outside the buffer is ever read. Only a record whose
 * span exceeds the buffer has such output rows, and what they receive is then
 * arbitrary. */
static void take_record(const u8 *record, const u8 *args)
{
    /* A count the host never sends, below 1, counts as 8. */
    u32 count = (u32)zeph_s32(args + RESAMPLE_ARGS_TAP_COUNT);
    taps = count - 1 < 8 ? (int)count : 8;
    u32 last = BUFFER_ROWS - (u32)taps;
    for (int g = 0; g < OUTPUT_ROWS; ++g) {
        u32 offset = record[RESAMPLE_BATCH_OFFSETS + g];
        const u16 *phase = (const u16 *)(record + RESAMPLE_BATCH_SLOTS + RESAMPLE_PHASE_BLOCK_BYTES * g);
        slots[g].to_first_tap = ROW_BYTES * ((s32)(offset > last ? last : offset) - g);
        for (int k = 0; k < 8; ++k)
            slots[g].lanes[k] = (u32)__builtin_mips_repl_ph(phase[k]);
    }
}

/* Output row i at four columns, as a big-endian word; `at` is where the word goes,
 * 64 i bytes past the columns' first buffer row (buffers are 2048-byte aligned, so
 * i is bits 6 to 10 of the address). Each tap's four bytes are widened to halfword
 * pairs and weighed into one accumulator per column; the fractional multiply doubles
 * every product, so the rounded shift by 16 gives (sum + 16384) >> 15, not yet
 * clamped. Shifting that left by 23 with saturation puts it, saturated to 16 bits,
 * << 7 in the top half, from which the byte packing takes bits 14..7: 0 for a
 * negative result, 255 for one above 255. */
static __attribute__((noinline)) u32 result_word(const u8 *at)
{
    const struct slot *slot = (const struct slot *)((const u8 *)slots + ((u32)at & (BUFFER_ROWS - 1) * ROW_BYTES));
    const u8 *p = at + slot->to_first_tap;
    const u32 *l = slot->lanes;
    int n = taps;
    u32 w, a, b, lane, x0, x1, x2, x3;
    __asm__ volatile(".set push\n\t"
                     ".set noreorder\n\t"
                     "mult $ac0, $zero, $zero\n\t"
                     "mult $ac1, $zero, $zero\n\t"
                     "mult $ac2, $zero, $zero\n\t"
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
                     "addiu %[l], %[l], 4\n\t"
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

/* Results wait in FPU registers, four columns in each half, until every output row
 * of eight columns is made; then one doubleword store per row (the engine charges
 * per store). Row i waits in $f<2i>: with FR set each is a 64-bit register of its own. */
#define FPU_ASM(text) ".set push\n\t.set hardfloat\n\t.set fp=64\n\t" text "\n\t.set pop"
#define STASH(half, reg, value) __asm__ volatile(FPU_ASM(half " %0, $f" #reg) : : "r"(value) : "$f" #reg)
#define STORE(reg, row, p)                                                                                             \
    __asm__ volatile(FPU_ASM("sdc1 $f" #reg ", %1(%0)") : : "r"(p), "i"(ROW_BYTES * row) : "memory")

void zeph_block(u8 *buffer, const volatile zeph_desc *desc, const u8 *args)
{
    if (desc->tag == 1) {
        take_record(buffer, args);
        return;
    }
    /* Every slot is worked out, whatever the batch's row count: a slot beyond it reads
     * a window inside the buffer and lands in a buffer row the host never reads. */
    for (u8 *column = buffer; column < buffer + ROW_BYTES; column += 8) {
        STASH("mthc1", 0, result_word(column));
        STASH("mthc1", 2, result_word(column + 1 * ROW_BYTES));
        STASH("mthc1", 4, result_word(column + 2 * ROW_BYTES));
        STASH("mthc1", 6, result_word(column + 3 * ROW_BYTES));
        STASH("mthc1", 8, result_word(column + 4 * ROW_BYTES));
        STASH("mthc1", 10, result_word(column + 5 * ROW_BYTES));
        STASH("mthc1", 12, result_word(column + 6 * ROW_BYTES));
        STASH("mthc1", 14, result_word(column + 7 * ROW_BYTES));
        STASH("mtc1", 0, result_word(column + 4));
        STASH("mtc1", 2, result_word(column + 4 + 1 * ROW_BYTES));
        STASH("mtc1", 4, result_word(column + 4 + 2 * ROW_BYTES));
        STASH("mtc1", 6, result_word(column + 4 + 3 * ROW_BYTES));
        STASH("mtc1", 8, result_word(column + 4 + 4 * ROW_BYTES));
        STASH("mtc1", 10, result_word(column + 4 + 5 * ROW_BYTES));
        STASH("mtc1", 12, result_word(column + 4 + 6 * ROW_BYTES));
        STASH("mtc1", 14, result_word(column + 4 + 7 * ROW_BYTES));
        STORE(0, 0, column);
        STORE(2, 1, column);
        STORE(4, 2, column);
        STORE(6, 3, column);
        STORE(8, 4, column);
        STORE(10, 5, column);
        STORE(12, 6, column);
        STORE(14, 7, column);
    }
}
