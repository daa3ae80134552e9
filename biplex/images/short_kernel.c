/* Separable filter of a short kernel (TAPS = 3 ... 13) over one block of 32 buffer
 * rows of 64 bytes, in both directions.
 *
 * Arithmetic: coefficients are signed Q14. For every output pixel the column sums
 * v(x) = sum_j k[j] * p[r + j][x] are exact in 32 bits (|v| < 13 * 32768 * 255 < 2^31);
 * the row combination sum_i k[i] * v(x - half + i) is accumulated exactly in 64 bits
 * (the multiply-accumulate unit), then rounded once, halves up, and clamped:
 *     out = clamp((acc + 2^27) >> 28, 0, 255).
 * With no intermediate rounding this equals the row-then-column order of the kernel.
 *
 * Placement: input row i has its column 0 at byte s[i & 1] of the row, output row r
 * (buffer row half + r) its column 0 at byte t[r & 1]. The 3- to 9-tap images read s
 * and t from the shift word at the start of the buffer; the 11- and 13-tap ones use
 * 8 and 0 (FIXED_ROW_OFFSETS).
 *
 * Output rows overwrite input rows that later output rows still read, so results go
 * to a staging area first and are copied into the buffer after the last row.
 * Results are built four to a register and stored as whole words. */
#include "zeph.h"

#ifndef TAPS
#error "TAPS must name the kernel length"
#endif

#define HALF ((TAPS - 1) / 2)
#define ROW_BYTES 64
#define MAX_OUTPUT_ROWS (33 - TAPS)
#define OUTPUT_WORDS 12 /* 48 columns, four to a word */

static u32 staging[MAX_OUTPUT_ROWS * OUTPUT_WORDS];
static s32 coefficients[TAPS];

/* Up to 9 taps the coefficients and the window fit in registers together; beyond,
 * the coefficients are read afresh for every product (a load is cheap) so that the
 * window is never spilled (a store is not). */
#if TAPS > 9
#define COEF(i) (((const volatile s32 *)coefficients)[i])
#else
#define COEF(i) (coefficients[i])
#endif

/* Rounds the 64-bit sum (Q28) to a pixel and clamps it. */
static inline u32 to_pixel(s64 acc)
{
    s64 q = (acc + (1 << 27)) >> 28;
    if (q < 0)
        return 0;
    if (q > 255)
        return 255;
    return (u32)q;
}

/* One output row: even and odd point at input rows r and r + 1 (their column 0), the
 * rows of the block alternating between the two row classes. Column sums enter a
 * window of TAPS registers from the left margin on; from column 0 on, every step
 * completes one result. */
static void filter_row(const u8 *even, const u8 *odd, u32 *out, int len)
{
    s32 window[TAPS];
    _Pragma("clang loop unroll(full)") for (int i = 0; i < TAPS; ++i) window[i] = 0;
    u32 word = 0;
    int end = (len + 3) & ~3;
    even += HALF - 2 * HALF;
    odd += HALF - 2 * HALF;
    for (int x = -2 * HALF; x < end; ++x, ++even, ++odd) {
        _Pragma("clang loop unroll(full)") for (int i = 0; i < TAPS - 1; ++i) window[i] = window[i + 1];
        s32 sum = 0;
        _Pragma("clang loop unroll(full)") for (int j = 0; j < TAPS; ++j)
            sum += COEF(j) * (s32)((j & 1) ? odd[(j - 1) * ROW_BYTES] : even[j * ROW_BYTES]);
        window[TAPS - 1] = sum;
        if (x >= 0) {
            s64 acc = 0;
            _Pragma("clang loop unroll(full)") for (int i = 0; i < TAPS; ++i)
                acc += (s64)COEF(i) * window[i];
            word = (word << 8) | to_pixel(acc);
            if ((x & 3) == 3)
                *out++ = word;
        }
    }
}

void zeph_begin(const u8 *args, int args_len)
{
    (void)args_len;
    for (int i = 0; i < TAPS; ++i)
        coefficients[i] = zeph_s16(args + 8 + 2 * i);
}

void zeph_block(u8 *buffer, const volatile zeph_desc *desc, const u8 *args)
{
    (void)args;
    int rows = desc->rows;
    int len = desc->width;
#ifdef FIXED_ROW_OFFSETS
    const int in_even = 8, in_odd = 8, out_even = 0, out_odd = 0;
#else
    const int in_even = (s8)buffer[0], in_odd = (s8)buffer[1];
    const int out_even = (s8)buffer[2], out_odd = (s8)buffer[3];
#endif
    if (rows > MAX_OUTPUT_ROWS)
        rows = MAX_OUTPUT_ROWS;
    if (len > 48)
        len = 48;
    int words = (len + 3) / 4;

    for (int r = 0; r < rows; ++r) {
        const u8 *row_r = buffer + ROW_BYTES * r + ((r & 1) ? in_odd : in_even);
        const u8 *row_next = buffer + ROW_BYTES * (r + 1) + ((r & 1) ? in_even : in_odd);
        filter_row(row_r, row_next, staging + OUTPUT_WORDS * r, len);
    }
    for (int r = 0; r < rows; ++r) {
        u32 *to = (u32 *)(buffer + ROW_BYTES * (HALF + r) + ((r & 1) ? out_odd : out_even));
        const u32 *from = staging + OUTPUT_WORDS * r;
        for (int i = 0; i < words; ++i)
            to[i] = from[i];
    }
}
