/* Separable filter of a short kernel (TAPS = 3 ... 13) over one block of 32 buffer
 * rows of 64 bytes, in both directions.
 *
 * Arithmetic: coefficients are signed Q14. For every output pixel the column sums
 * v(x) = sum_j k[j] * p[r + j][x] are exact in 32 bits (|v| < 13 * 32768 * 255 < 2^31);
 * the row combination sum_i k[i] * v(x - half + i) is accumulated exactly in a 64-bit
 * accumulator, then rounded once, halves up, and clamped:
 *     out = clamp((acc + 2^27) >> 28, 0, 255).
 * With no intermediate rounding this equals the row-then-column order of the kernel.
 * The sums run in the DSP accumulators ($ac2 for a column, $ac1 for a row), whose
 * extr_r.w rounds and shifts in one step.
 *
 * Placement: input row i has its column 0 at byte s[i & 1] of the row, output row r
 * (buffer row half + r) its column 0 at byte t[r & 1]. The 3- to 9-tap images read s
 * and t from the shift word at the start of the buffer; the 11- and 13-tap ones use
 * 8 and 0 (FIXED_ROW_OFFSETS).
 *
 * Output rows overwrite input rows that later output rows still read, so results go
 * to a staging area first and are copied into the buffer after the last row. Both
 * moves store eight results at once (sdc1 from an FPU register): results are built
 * four to a register, and a staging row has the 8-byte phase of its place in the
 * buffer, so that the copy moves whole aligned double words. */
#include "biplex_records.h"
#include "zeph.h"

#ifndef TAPS
#error "TAPS must name the kernel length"
#endif

#define HALF ((TAPS - 1) / 2)
#define ROW_BYTES BIPLEX_SHORT_ROW_BYTES
#define MAX_OUTPUT_ROWS (33 - TAPS)

/* A staging row: 48 results after up to 4 bytes of phase, in whole double words. */
#define STAGING_ROW_BYTES 56
static u64 staging[MAX_OUTPUT_ROWS * STAGING_ROW_BYTES / 8];
/* Not static: the sums of the longer kernels address them by name. */
s32 coefficients[TAPS];
#if TAPS > 9
/* Taps 2i and 2i + 1 as one word, tap 2i + 1 in the high half, for dpa.w.ph. */
u32 coefficient_pairs[HALF];
#endif

/* Up to 9 taps the coefficients stay in registers next to the window of column sums
 * (at 9 a few spilled values cost less than a load per product); beyond, they are
 * loaded for every product (a load is cheap) so that the window of 11 or 13 sums
 * mostly stays in registers (a store is not cheap). */
#if TAPS > 9
/* The record lies below 0x8000, so $zero plus the low half addresses it. */
#define COEFFICIENT_LOAD(offset) "lw %[c], %%lo(coefficients + " #offset ")($zero)\n\t"
#define COEFFICIENT(j) "%[c]"
#else
#define COEFFICIENT_LOAD(offset) ""
#define COEFFICIENT(j) "%[k" #j "]"
#endif

/* Tap j of a column sum: the pixel of input row r + j, found from `even` (row r) or
 * `odd` (row r + 1) at a fixed distance. */
#define COLUMN_TAP(j, coefficient_offset, row, offset)                                  \
    COEFFICIENT_LOAD(coefficient_offset)                                                \
    "lbu %[t], " #offset "(%[" #row "])\n\t"                                            \
    "madd $ac2, %[t], " COEFFICIENT(j) "\n\t"

/* Taps 2i and 2i + 1 of a column sum (11 and 13 taps): the two rows' pixels as the
 * halves of one word, against the pair of coefficients in one dpa.w.ph. The
 * coefficient register carries the second pixel first: no register more than a
 * single tap needs. */
#define COLUMN_PAIR(pair_offset, offset)                                                \
    "lbu %[t], " #offset "(%[even])\n\t"                                              \
    "lbu %[c], " #offset "(%[odd])\n\t"                                               \
    "ins %[t], %[c], 16, 16\n\t"                                                      \
    "lw %[c], %%lo(coefficient_pairs + " #pair_offset ")($zero)\n\t"                  \
    "dpa.w.ph $ac2, %[t], %[c]\n\t"

/* Tap i of a row sum: the column sum i places to the right of the window's start. */
#define ROW_TAP(i, coefficient_offset)                                                  \
    COEFFICIENT_LOAD(coefficient_offset)                                                \
    "madd $ac1, %[w" #i "], " COEFFICIENT(i) "\n\t"

#if TAPS == 3
#define COLUMN_TAPS COLUMN_TAP(0, 0, even, 0) COLUMN_TAP(1, 4, odd, 0) COLUMN_TAP(2, 8, even, 128)
#define ROW_TAPS ROW_TAP(0, 0) ROW_TAP(1, 4) ROW_TAP(2, 8)
#define WINDOW_OPERANDS [w0] "r"(w[0]), [w1] "r"(w[1]), [w2] "r"(w[2])
#define COEFFICIENT_OPERANDS [k0] "r"(k[0]), [k1] "r"(k[1]), [k2] "r"(k[2])
#elif TAPS == 5
#define COLUMN_TAPS COLUMN_TAP(0, 0, even, 0) COLUMN_TAP(1, 4, odd, 0) COLUMN_TAP(2, 8, even, 128) COLUMN_TAP(3, 12, odd, 128) COLUMN_TAP(4, 16, even, 256)
#define ROW_TAPS ROW_TAP(0, 0) ROW_TAP(1, 4) ROW_TAP(2, 8) ROW_TAP(3, 12) ROW_TAP(4, 16)
#define WINDOW_OPERANDS [w0] "r"(w[0]), [w1] "r"(w[1]), [w2] "r"(w[2]), [w3] "r"(w[3]), [w4] "r"(w[4])
#define COEFFICIENT_OPERANDS [k0] "r"(k[0]), [k1] "r"(k[1]), [k2] "r"(k[2]), [k3] "r"(k[3]), [k4] "r"(k[4])
#elif TAPS == 7
#define COLUMN_TAPS COLUMN_TAP(0, 0, even, 0) COLUMN_TAP(1, 4, odd, 0) COLUMN_TAP(2, 8, even, 128) COLUMN_TAP(3, 12, odd, 128) COLUMN_TAP(4, 16, even, 256) COLUMN_TAP(5, 20, odd, 256) COLUMN_TAP(6, 24, even, 384)
#define ROW_TAPS ROW_TAP(0, 0) ROW_TAP(1, 4) ROW_TAP(2, 8) ROW_TAP(3, 12) ROW_TAP(4, 16) ROW_TAP(5, 20) ROW_TAP(6, 24)
#define WINDOW_OPERANDS [w0] "r"(w[0]), [w1] "r"(w[1]), [w2] "r"(w[2]), [w3] "r"(w[3]), [w4] "r"(w[4]), [w5] "r"(w[5]), [w6] "r"(w[6])
#define COEFFICIENT_OPERANDS [k0] "r"(k[0]), [k1] "r"(k[1]), [k2] "r"(k[2]), [k3] "r"(k[3]), [k4] "r"(k[4]), [k5] "r"(k[5]), [k6] "r"(k[6])
#elif TAPS == 9
#define COLUMN_TAPS COLUMN_TAP(0, 0, even, 0) COLUMN_TAP(1, 4, odd, 0) COLUMN_TAP(2, 8, even, 128) COLUMN_TAP(3, 12, odd, 128) COLUMN_TAP(4, 16, even, 256) COLUMN_TAP(5, 20, odd, 256) COLUMN_TAP(6, 24, even, 384) COLUMN_TAP(7, 28, odd, 384) COLUMN_TAP(8, 32, even, 512)
#define ROW_TAPS ROW_TAP(0, 0) ROW_TAP(1, 4) ROW_TAP(2, 8) ROW_TAP(3, 12) ROW_TAP(4, 16) ROW_TAP(5, 20) ROW_TAP(6, 24) ROW_TAP(7, 28) ROW_TAP(8, 32)
#define WINDOW_OPERANDS [w0] "r"(w[0]), [w1] "r"(w[1]), [w2] "r"(w[2]), [w3] "r"(w[3]), [w4] "r"(w[4]), [w5] "r"(w[5]), [w6] "r"(w[6]), [w7] "r"(w[7]), [w8] "r"(w[8])
#define COEFFICIENT_OPERANDS [k0] "r"(k[0]), [k1] "r"(k[1]), [k2] "r"(k[2]), [k3] "r"(k[3]), [k4] "r"(k[4]), [k5] "r"(k[5]), [k6] "r"(k[6]), [k7] "r"(k[7]), [k8] "r"(k[8])
#elif TAPS == 11
#define COLUMN_TAPS COLUMN_PAIR(0, 0) COLUMN_PAIR(4, 128) COLUMN_PAIR(8, 256) COLUMN_PAIR(12, 384) COLUMN_PAIR(16, 512) COLUMN_TAP(10, 40, even, 640)
#define ROW_TAPS ROW_TAP(0, 0) ROW_TAP(1, 4) ROW_TAP(2, 8) ROW_TAP(3, 12) ROW_TAP(4, 16) ROW_TAP(5, 20) ROW_TAP(6, 24) ROW_TAP(7, 28) ROW_TAP(8, 32) ROW_TAP(9, 36) ROW_TAP(10, 40)
#define WINDOW_OPERANDS [w0] "r"(w[0]), [w1] "r"(w[1]), [w2] "r"(w[2]), [w3] "r"(w[3]), [w4] "r"(w[4]), [w5] "r"(w[5]), [w6] "r"(w[6]), [w7] "r"(w[7]), [w8] "r"(w[8]), [w9] "r"(w[9]), [w10] "r"(w[10])
#elif TAPS == 13
#define COLUMN_TAPS COLUMN_PAIR(0, 0) COLUMN_PAIR(4, 128) COLUMN_PAIR(8, 256) COLUMN_PAIR(12, 384) COLUMN_PAIR(16, 512) COLUMN_PAIR(20, 640) COLUMN_TAP(12, 48, even, 768)
#define ROW_TAPS ROW_TAP(0, 0) ROW_TAP(1, 4) ROW_TAP(2, 8) ROW_TAP(3, 12) ROW_TAP(4, 16) ROW_TAP(5, 20) ROW_TAP(6, 24) ROW_TAP(7, 28) ROW_TAP(8, 32) ROW_TAP(9, 36) ROW_TAP(10, 40) ROW_TAP(11, 44) ROW_TAP(12, 48)
#define WINDOW_OPERANDS [w0] "r"(w[0]), [w1] "r"(w[1]), [w2] "r"(w[2]), [w3] "r"(w[3]), [w4] "r"(w[4]), [w5] "r"(w[5]), [w6] "r"(w[6]), [w7] "r"(w[7]), [w8] "r"(w[8]), [w9] "r"(w[9]), [w10] "r"(w[10]), [w11] "r"(w[11]), [w12] "r"(w[12])
#else
#error "TAPS must be an odd kernel length from 3 to 13"
#endif

static inline s32 column_sum(const u8 *even, const u8 *odd, const s32 *k)
{
    (void)k;
    s32 v;
    u32 t;
#if TAPS > 9
    u32 c;
    __asm__("mult $ac2, $zero, $zero\n\t" COLUMN_TAPS "mflo %[v], $ac2"
            : [v] "=r"(v), [t] "=&r"(t), [c] "=&r"(c)
            : [even] "r"(even), [odd] "r"(odd));
#else
    __asm__("mult $ac2, $zero, $zero\n\t" COLUMN_TAPS "mflo %[v], $ac2"
            : [v] "=r"(v), [t] "=&r"(t)
            : [even] "r"(even), [odd] "r"(odd), COEFFICIENT_OPERANDS);
#endif
    return v;
}

/* The rounded, clamped result of a full window of column sums. */
static inline u32 row_result(const s32 *w, const s32 *k)
{
    (void)k;
    s32 v;
#if TAPS > 9
    u32 c;
    __asm__("mult $ac1, $zero, $zero\n\t" ROW_TAPS "extr_r.w %[v], $ac1, 28"
            : [v] "=r"(v), [c] "=&r"(c)
            : WINDOW_OPERANDS);
#else
    __asm__("mult $ac1, $zero, $zero\n\t" ROW_TAPS "extr_r.w %[v], $ac1, 28"
            : [v] "=r"(v)
            : WINDOW_OPERANDS, COEFFICIENT_OPERANDS);
#endif
    if (v < 0)
        v = 0;
    if (v > 255)
        v = 255;
    return (u32)v;
}

/* Double words of results pass through FPU register $f0 (the images use no floating
 * point otherwise): the first word of a pair goes to its high half, the second to
 * its low half, then the whole register is stored (big-endian: high half first).
 * Keeping the first word there frees a general register in the hot loop. */
static inline void hold_first(u32 first)
{
    __asm__ volatile(".set push\n\t"
                     ".set fp=64\n\t"
                     "mthc1 %[first], $f0\n\t"
                     ".set pop"
                     :
                     : [first] "r"(first)
                     : "$f0");
}

static inline void store_with_second(u8 *to, u32 second)
{
    __asm__ volatile(".set push\n\t"
                     ".set fp=64\n\t"
                     "mtc1 %[second], $f0\n\t"
                     "sdc1 $f0, 0(%[to])\n\t"
                     ".set pop"
                     : "=m"(*(u64 *)to)
                     : [second] "r"(second), [to] "r"(to)
                     : "$f0");
}

static inline void copy_pair(u8 *to, const u8 *from)
{
    __asm__ volatile(".set push\n\t"
                     ".set fp=64\n\t"
                     "ldc1 $f0, 0(%[from])\n\t"
                     "sdc1 $f0, 0(%[to])\n\t"
                     ".set pop"
                     :
                     : [from] "r"(from), [to] "r"(to)
                     : "memory", "$f0");
}

/* One output row: even and odd point at input rows r and r + 1 (their column 0), the
 * rows of the block alternating between the two row classes. Column sums of the
 * left margin fill a window of TAPS registers first; from column 0 on, every step
 * completes one result. */
static void filter_row(const u8 *even, const u8 *odd, u8 *out, int phase, int len)
{
    /* Local copies: registers the compiler need not reload around the stores. */
    s32 k[TAPS];
    _Pragma("clang loop unroll(full)") for (int i = 0; i < TAPS; ++i) k[i] = coefficients[i];
    s32 w[TAPS];
    even -= HALF;
    odd -= HALF;
    _Pragma("clang loop unroll(full)") for (int i = 0; i < TAPS; ++i) w[i] = 0;
    _Pragma("clang loop unroll(disable)") for (int i = 0; i < TAPS - 1; ++i, ++even, ++odd) {
        _Pragma("clang loop unroll(full)") for (int j = 0; j < TAPS - 1; ++j) w[j] = w[j + 1];
        w[TAPS - 1] = column_sum(even, odd, k);
    }
    u32 word = 0;
    /* Results counted from the start of the double word, phase 0 or 4 bytes in. */
    int count = phase;
    const u8 *stop = even + ((len + 3) & ~3);
    for (; even != stop; ++even, ++odd) {
        _Pragma("clang loop unroll(full)") for (int i = 0; i < TAPS - 1; ++i) w[i] = w[i + 1];
        w[TAPS - 1] = column_sum(even, odd, k);
        word = (word << 8) | row_result(w, k);
        if ((++count & 3) == 0) {
            if (count & 4) {
                hold_first(word);
            } else {
                store_with_second(out, word);
                out += 8;
            }
        }
    }
    if (count & 4)
        store_with_second(out, word);
}

void zeph_begin(const u8 *args, int args_len)
{
    (void)args_len;
    for (int i = 0; i < TAPS; ++i)
        coefficients[i] = zeph_s16(args + BIPLEX_ARGS_COEF + 2 * i);
#if TAPS > 9
    for (int i = 0; i < HALF; ++i)
        coefficient_pairs[i] = (u32)coefficients[2 * i + 1] << 16 | ((u32)coefficients[2 * i] & 0xffff);
#endif
}

void zeph_block(u8 *buffer, const volatile zeph_desc *desc, const u8 *args)
{
    (void)args;
    int rows = desc->rows;
    int len = desc->width;
#ifdef FIXED_ROW_OFFSETS
    const int in_even = 8, in_odd = 8, out_even = 0, out_odd = 0;
#else
    /* The host sends 8 or 12 and 0 or 4; the masks keep any other byte from
     * moving a row outside the block's buffer. */
    const int in_even = (s8)buffer[0] & 12, in_odd = (s8)buffer[1] & 12;
    const int out_even = (s8)buffer[2] & 4, out_odd = (s8)buffer[3] & 4;
#endif
    if (rows > MAX_OUTPUT_ROWS)
        rows = MAX_OUTPUT_ROWS;
    if (len > 48)
        len = 48;

    u8 *stage = (u8 *)staging;
    for (int r = 0; r < rows; ++r, stage += STAGING_ROW_BYTES) {
        const u8 *row_r = buffer + ROW_BYTES * r + ((r & 1) ? in_odd : in_even);
        const u8 *row_next = buffer + ROW_BYTES * (r + 1) + ((r & 1) ? in_even : in_odd);
        filter_row(row_r, row_next, stage, (r & 1) ? out_odd : out_even, len);
    }
    /* Whole double words from byte 0 of each result row: the bytes before the phase
     * and after the last result are not read back, and no input is needed any more. */
    stage = (u8 *)staging;
    for (int r = 0; r < rows; ++r, stage += STAGING_ROW_BYTES) {
        u8 *to = buffer + ROW_BYTES * (HALF + r);
        int bytes = ((r & 1) ? out_odd : out_even) + len;
        for (int i = 0; i < bytes; i += 8)
            copy_pair(to + i, stage + i);
    }
}
