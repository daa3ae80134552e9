/* Separable filter of a short kernel (TAPS = 3 ... 13) over one block of 32 buffer
 * rows of 64 bytes, in both directions.
 *
 * Arithmetic: coefficients are signed Q14. For every output pixel the column sums
 * v(x) = sum_j k[j] * p[r + j][x] are exact in 32 bits (|v| < 13 * 32768 * 255 < 2^31);
 * the row combination sum_i k[i] * v(x - half + i) is accumulated exactly in a 64-bit
 * accumulator, then rounded once, halves up, and clamped:
 *     out = clamp((acc + 2^27) >> 28, 0, 255).
 * With no intermediate rounding this equals the row-then-column order of the kernel.
 *
 * Four neighbouring results are made at once, in the four DSP accumulators:
 * - Column sums of four columns at once, from one aligned pixel word per input row.
 *   The words of rows j and j + 1, a0 a1 a2 a3 and b0 b1 b2 b3, become a0 a2 b0 b2
 *   and a1 a3 b1 b3 (precrq.qb.ph, precr.qb.ph), whose alternate bytes are the pixel
 *   pairs (a0, b0) ... (a3, b3) of the four columns; each pair meets the coefficient
 *   pair (k[j], k[j + 1]) in one dpa.w.ph. The last tap, alone, weighs the pixel pairs
 *   (a0, a1) and (a2, a3) of its row against (k, 0) and (0, k).
 * - The column sums enter a window of registers four at a time. The row sums of four
 *   results share each row coefficient among four madds, and the window is shifted
 *   once per four results.
 * - extr_r.w rounds and shifts each exact 64-bit sum; shll_s.w by 23 saturates it so
 *   that bits 30..23 are the clamped byte, and two precision reductions pack four
 *   results into one word.
 * Column sums are taken in aligned groups of four from column -4 * LEAD_GROUPS on,
 * so the window holds WINDOW sums: the 4 + 2 * HALF that four results read and the
 * columns of the newest group that only the next results read.
 *
 * The coefficients are read from the argument record as the host left it at 0x1000:
 * big-endian, so the word of slots 2p and 2p + 1 is the pair (k[2p], k[2p + 1]), and a
 * halfword load is the coefficient sign-extended. Only the last tap's pairs, whose
 * other half must be 0 whatever the record's next slot holds, are made at start.
 *
 * Placement: input row i has its column 0 at byte s[i & 1] of the row, output row r
 * (buffer row half + r) its column 0 at byte t[r & 1]. The 3- to 9-tap images read s
 * and t from the shift word at the start of the buffer; the 11- and 13-tap ones use
 * 8 and 0 (FIXED_ROW_OFFSETS).
 *
 * Output rows overwrite input rows that later output rows still read, so results go
 * to a staging area first and are copied into the buffer after the last row. Both
 * moves store eight results at once (sdc1 from an FPU register): a staging row has
 * the 8-byte phase of its place in the buffer, so that the copy moves whole aligned
 * double words.
 *
 * The image runs the control-word loop itself (zeph_begin returns on the stop bit
 * only), so that the registers its loops take are saved once per exchange, not once
 * per block. */
#include "biplex_records.h"
#include "zeph.h"

#ifndef TAPS
#error "TAPS must name the kernel length"
#endif

#define HALF ((TAPS - 1) / 2)
#define ROW_BYTES BIPLEX_SHORT_ROW_BYTES
/* A block's rows and their taps - 1 rows of context fill at most the buffer's rows. */
#define MAX_OUTPUT_ROWS (BIPLEX_SHORT_BUFFER_ROWS + 1 - TAPS)
/* Groups of four columns left of column 0 that four results reach. */
#define LEAD_GROUPS ((HALF + 3) / 4)
#define WINDOW (4 + 4 * LEAD_GROUPS + HALF)

/* A staging row: 48 results after up to 4 bytes of phase, in whole double words. */
#define STAGING_ROW_BYTES 56
static u64 staging[MAX_OUTPUT_ROWS * STAGING_ROW_BYTES / 8];
/* The last tap in the high half and in the low half (not static: the sums address
 * them by name). */
u32 last_tap_high, last_tap_low;

#if TAPS > 9
/* The longer kernels' code words hold one copy of the column sums: the lead groups
 * run the same loop and skip the results. */
#define ONE_GROUP_LOOP 1
#else
/* Code words enough for the results of two groups a turn. */
#define TWO_GROUPS_A_TURN 1
#endif

/* Record offsets and row pitches as assembler text. */
#define TEXT_OF(x) #x
#define TEXT(x) TEXT_OF(x)
#define ROW_TEXT TEXT(BIPLEX_SHORT_ROW_BYTES)

/* The argument record lies below 0x8000, so $zero plus an offset addresses it. */
_Static_assert(ZEPH_ARGS_ADDRESS == 0x1000, "the coefficient loads address the argument record at 0x1000");
#define COEF_TEXT "0x1000 + " TEXT(BIPLEX_ARGS_COEF)
#define PAIR_LOAD(p) "lw %[K], " COEF_TEXT " + 4 * " #p "($zero)\n\t"
#define ROW_LOAD(j) "lh %[k], " COEF_TEXT " + 2 * " #j "($zero)\n\t"

/* Input rows 2p and 2p + 1 of the result row at the group's column. */
#define EVEN_ROW(p) "2 * " ROW_TEXT " * " #p "(%[even])"
#ifdef FIXED_ROW_OFFSETS
#define ODD_ROW(p) ROW_TEXT " + 2 * " ROW_TEXT " * " #p "(%[even])"
#else
#define ODD_ROW(p) "2 * " ROW_TEXT " * " #p "(%[odd])"
#endif

/* Taps 2p and 2p + 1 of the four column sums. */
#define COLUMN_PAIR(p)                                                                   \
    "lw %[a], " EVEN_ROW(p) "\n\t"                                                       \
    "lw %[b], " ODD_ROW(p) "\n\t"                                                        \
    PAIR_LOAD(p)                                                                         \
    "precrq.qb.ph %[x], %[a], %[b]\n\t"                                                  \
    "precr.qb.ph %[a], %[a], %[b]\n\t"                                                   \
    "preceu.ph.qbla %[b], %[x]\n\t"                                                      \
    "preceu.ph.qbra %[x], %[x]\n\t"                                                      \
    "dpa.w.ph $ac0, %[b], %[K]\n\t"                                                      \
    "dpa.w.ph $ac2, %[x], %[K]\n\t"                                                      \
    "preceu.ph.qbla %[b], %[a]\n\t"                                                      \
    "preceu.ph.qbra %[a], %[a]\n\t"                                                      \
    "dpa.w.ph $ac1, %[b], %[K]\n\t"                                                      \
    "dpa.w.ph $ac3, %[a], %[K]\n\t"

/* The last tap, row 2 * HALF. */
#define COLUMN_LAST_TAP                                                                  \
    "lw %[a], 2 * " ROW_TEXT " * " HALF_TEXT "(%[even])\n\t"                         \
    "lw %[K], %%lo(last_tap_high)($zero)\n\t"                                            \
    "lw %[x], %%lo(last_tap_low)($zero)\n\t"                                             \
    "preceu.ph.qbl %[b], %[a]\n\t"                                                       \
    "preceu.ph.qbr %[a], %[a]\n\t"                                                       \
    "dpa.w.ph $ac0, %[b], %[K]\n\t"                                                      \
    "dpa.w.ph $ac1, %[b], %[x]\n\t"                                                      \
    "dpa.w.ph $ac2, %[a], %[K]\n\t"                                                      \
    "dpa.w.ph $ac3, %[a], %[x]\n\t"

/* Row tap j of the four results: window sums w0 ... w3 against coefficient j. */
#define ROW_FIRST_TAP                                                                    \
    ROW_LOAD(0)                                                                          \
    "mult $ac0, %[w0], %[k]\n\t"                                                         \
    "mult $ac1, %[w1], %[k]\n\t"                                                         \
    "mult $ac2, %[w2], %[k]\n\t"                                                         \
    "mult $ac3, %[w3], %[k]\n\t"
#define ROW_TAP(j, w0, w1, w2, w3)                                                       \
    ROW_LOAD(j)                                                                          \
    "madd $ac0, %[w" #w0 "], %[k]\n\t"                                                   \
    "madd $ac1, %[w" #w1 "], %[k]\n\t"                                                   \
    "madd $ac2, %[w" #w2 "], %[k]\n\t"                                                   \
    "madd $ac3, %[w" #w3 "], %[k]\n\t"

/* Per kernel length: the column pairs before the last tap, the row taps, and the
 * window sums that four results read. */
#if TAPS == 3
#define HALF_TEXT "1"
#define COLUMN_PAIRS COLUMN_PAIR(0)
#define ROW_TAPS ROW_FIRST_TAP ROW_TAP(1, 1, 2, 3, 4) ROW_TAP(2, 2, 3, 4, 5)
#define WINDOW_OPERANDS [w0] "r"(w[0]), [w1] "r"(w[1]), [w2] "r"(w[2]), [w3] "r"(w[3]), [w4] "r"(w[4]), [w5] "r"(w[5])
#elif TAPS == 5
#define HALF_TEXT "2"
#define COLUMN_PAIRS COLUMN_PAIR(0) COLUMN_PAIR(1)
#define ROW_TAPS ROW_FIRST_TAP ROW_TAP(1, 1, 2, 3, 4) ROW_TAP(2, 2, 3, 4, 5) ROW_TAP(3, 3, 4, 5, 6) ROW_TAP(4, 4, 5, 6, 7)
#define WINDOW_OPERANDS [w0] "r"(w[0]), [w1] "r"(w[1]), [w2] "r"(w[2]), [w3] "r"(w[3]), [w4] "r"(w[4]), [w5] "r"(w[5]), [w6] "r"(w[6]), [w7] "r"(w[7])
#elif TAPS == 7
#define HALF_TEXT "3"
#define COLUMN_PAIRS COLUMN_PAIR(0) COLUMN_PAIR(1) COLUMN_PAIR(2)
#define ROW_TAPS ROW_FIRST_TAP ROW_TAP(1, 1, 2, 3, 4) ROW_TAP(2, 2, 3, 4, 5) ROW_TAP(3, 3, 4, 5, 6) ROW_TAP(4, 4, 5, 6, 7) ROW_TAP(5, 5, 6, 7, 8) ROW_TAP(6, 6, 7, 8, 9)
#define WINDOW_OPERANDS [w0] "r"(w[0]), [w1] "r"(w[1]), [w2] "r"(w[2]), [w3] "r"(w[3]), [w4] "r"(w[4]), [w5] "r"(w[5]), [w6] "r"(w[6]), [w7] "r"(w[7]), [w8] "r"(w[8]), [w9] "r"(w[9])
#elif TAPS == 9
#define HALF_TEXT "4"
#define COLUMN_PAIRS COLUMN_PAIR(0) COLUMN_PAIR(1) COLUMN_PAIR(2) COLUMN_PAIR(3)
#define ROW_TAPS ROW_FIRST_TAP ROW_TAP(1, 1, 2, 3, 4) ROW_TAP(2, 2, 3, 4, 5) ROW_TAP(3, 3, 4, 5, 6) ROW_TAP(4, 4, 5, 6, 7) ROW_TAP(5, 5, 6, 7, 8) ROW_TAP(6, 6, 7, 8, 9) ROW_TAP(7, 7, 8, 9, 10) ROW_TAP(8, 8, 9, 10, 11)
#define WINDOW_OPERANDS [w0] "r"(w[0]), [w1] "r"(w[1]), [w2] "r"(w[2]), [w3] "r"(w[3]), [w4] "r"(w[4]), [w5] "r"(w[5]), [w6] "r"(w[6]), [w7] "r"(w[7]), [w8] "r"(w[8]), [w9] "r"(w[9]), [w10] "r"(w[10]), [w11] "r"(w[11])
#elif TAPS == 11
#define HALF_TEXT "5"
#define COLUMN_PAIRS COLUMN_PAIR(0) COLUMN_PAIR(1) COLUMN_PAIR(2) COLUMN_PAIR(3) COLUMN_PAIR(4)
#define ROW_TAPS ROW_FIRST_TAP ROW_TAP(1, 1, 2, 3, 4) ROW_TAP(2, 2, 3, 4, 5) ROW_TAP(3, 3, 4, 5, 6) ROW_TAP(4, 4, 5, 6, 7) ROW_TAP(5, 5, 6, 7, 8) ROW_TAP(6, 6, 7, 8, 9) ROW_TAP(7, 7, 8, 9, 10) ROW_TAP(8, 8, 9, 10, 11) ROW_TAP(9, 9, 10, 11, 12) ROW_TAP(10, 10, 11, 12, 13)
#define WINDOW_OPERANDS [w0] "r"(w[0]), [w1] "r"(w[1]), [w2] "r"(w[2]), [w3] "r"(w[3]), [w4] "r"(w[4]), [w5] "r"(w[5]), [w6] "r"(w[6]), [w7] "r"(w[7]), [w8] "r"(w[8]), [w9] "r"(w[9]), [w10] "r"(w[10]), [w11] "r"(w[11]), [w12] "r"(w[12]), [w13] "r"(w[13])
#elif TAPS == 13
#define HALF_TEXT "6"
#define COLUMN_PAIRS COLUMN_PAIR(0) COLUMN_PAIR(1) COLUMN_PAIR(2) COLUMN_PAIR(3) COLUMN_PAIR(4) COLUMN_PAIR(5)
#define ROW_TAPS ROW_FIRST_TAP ROW_TAP(1, 1, 2, 3, 4) ROW_TAP(2, 2, 3, 4, 5) ROW_TAP(3, 3, 4, 5, 6) ROW_TAP(4, 4, 5, 6, 7) ROW_TAP(5, 5, 6, 7, 8) ROW_TAP(6, 6, 7, 8, 9) ROW_TAP(7, 7, 8, 9, 10) ROW_TAP(8, 8, 9, 10, 11) ROW_TAP(9, 9, 10, 11, 12) ROW_TAP(10, 10, 11, 12, 13) ROW_TAP(11, 11, 12, 13, 14) ROW_TAP(12, 12, 13, 14, 15)
#define WINDOW_OPERANDS [w0] "r"(w[0]), [w1] "r"(w[1]), [w2] "r"(w[2]), [w3] "r"(w[3]), [w4] "r"(w[4]), [w5] "r"(w[5]), [w6] "r"(w[6]), [w7] "r"(w[7]), [w8] "r"(w[8]), [w9] "r"(w[9]), [w10] "r"(w[10]), [w11] "r"(w[11]), [w12] "r"(w[12]), [w13] "r"(w[13]), [w14] "r"(w[14]), [w15] "r"(w[15])
#else
#error "TAPS must be an odd kernel length from 3 to 13"
#endif


/* The column sums of the four columns at `even` (input row r) and `odd` (row r + 1)
 * into s[0] ... s[3]. */
static inline void column_group(const u8 *even, const u8 *odd, s32 *s)
{
    (void)odd;
    u32 a, b, x, pair;
    __asm__("mult $ac0, $zero, $zero\n\t"
            "mult $ac1, $zero, $zero\n\t"
            "mult $ac2, $zero, $zero\n\t"
            "mult $ac3, $zero, $zero\n\t" COLUMN_PAIRS COLUMN_LAST_TAP
            "mflo %[s0], $ac0\n\t"
            "mflo %[s1], $ac1\n\t"
            "mflo %[s2], $ac2\n\t"
            "mflo %[s3], $ac3"
            : [s0] "=r"(s[0]), [s1] "=r"(s[1]), [s2] "=r"(s[2]), [s3] "=r"(s[3]), [a] "=&r"(a), [b] "=&r"(b),
              [x] "=&r"(x), [K] "=&r"(pair)
            : [even] "r"(even), [odd] "r"(odd));
}

/* Four rounded, clamped results from the window, packed into one word. */
static inline u32 row_group(const s32 *w)
{
    u32 r0, r1, r2;
    s32 coefficient;
    __asm__(ROW_TAPS
            "extr_r.w %[r0], $ac0, 28\n\t"
            "extr_r.w %[r1], $ac1, 28\n\t"
            "shll_s.w %[r0], %[r0], 23\n\t"
            "shll_s.w %[r1], %[r1], 23\n\t"
            "precrq.ph.w %[r0], %[r0], %[r1]\n\t"
            "extr_r.w %[r1], $ac2, 28\n\t"
            "extr_r.w %[r2], $ac3, 28\n\t"
            "shll_s.w %[r1], %[r1], 23\n\t"
            "shll_s.w %[r2], %[r2], 23\n\t"
            "precrq.ph.w %[r1], %[r1], %[r2]\n\t"
            "precrqu_s.qb.ph %[r0], %[r0], %[r1]"
            : [r0] "=&r"(r0), [r1] "=&r"(r1), [r2] "=&r"(r2), [k] "=&r"(coefficient)
            : WINDOW_OPERANDS);
    return r0;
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

/* Shifts the window on by the sums of the four columns at even / odd. */
static inline void shift_in_columns(const u8 *even, const u8 *odd, s32 *w)
{
    _Pragma("clang loop unroll(full)") for (int i = 0; i < WINDOW - 4; ++i) w[i] = w[i + 4];
    column_group(even, odd, &w[WINDOW - 4]);
}

#ifdef TWO_GROUPS_A_TURN
/* The four results the window completes once the columns at even / odd are in. */
static inline u32 next_results(const u8 *even, const u8 *odd, s32 *w)
{
    shift_in_columns(even, odd, w);
    return row_group(w);
}
#else
/* A word of results at out - 4: held when that is a multiple of 8, else stored with
 * the held one. Returns where the next word goes. */
static inline u8 *place_results(u8 *out, u32 word)
{
    if ((u32)out & 4)
        hold_first(word);
    else
        store_with_second(out - 8, word);
    return out + 4;
}
#endif

/* One output row: even and odd point at input rows r and r + 1 (their column 0), the
 * rows of the block alternating between the two row classes. The column sums of the
 * lead groups fill the window first; from then on every group of four columns
 * completes four results. A staging row starts phase (0 or 4) bytes into its first
 * double word: the first word of results of each pair is held, the second completes
 * and stores the double word. */
static inline void filter_row(const u8 *even, const u8 *odd, u8 *out, int phase, int len)
{
    s32 w[WINDOW];
    /* The lead groups shift every start value out before a result reads it: no
     * instruction need set them. */
    _Pragma("clang loop unroll(full)") for (int i = 0; i < WINDOW; ++i) __asm__("" : "=r"(w[i]));
    even -= 4 * LEAD_GROUPS;
    odd -= 4 * LEAD_GROUPS;
#ifdef ONE_GROUP_LOOP
    const u8 *first_result = even + 4 * 2 * LEAD_GROUPS;
#else
    _Pragma("clang loop unroll(disable)") for (int g = 0; g < 2 * LEAD_GROUPS; ++g, even += 4, odd += 4)
        shift_in_columns(even, odd, w);
    const u8 *first_result = even;
#endif
    const u8 *stop = first_result + ((len + 3) & ~3);
#ifdef TWO_GROUPS_A_TURN
    /* Two groups a turn, the first held and the second stored, so that no branch
     * chooses between them; a row whose results start 4 bytes into the double word
     * enters at the second. */
    if (phase)
        goto second;
    for (;;) {
        if (even == stop)
            break;
        hold_first(next_results(even, odd, w));
        even += 4;
        odd += 4;
    second:
        if (even == stop) {
            /* The held word, and no results after it. */
            store_with_second(out, 0);
            break;
        }
        store_with_second(out, next_results(even, odd, w));
        out += 8;
        even += 4;
        odd += 4;
    }
#else
    u32 word = 0;
    out += phase + 4;
    for (; even != stop; even += 4, odd += 4) {
        shift_in_columns(even, odd, w);
#ifdef ONE_GROUP_LOOP
        if (even < first_result)
            continue;
#endif
        word = row_group(w);
        out = place_results(out, word);
    }
    /* A held first word with no second yet (out is past it, at a multiple of 8). */
    if (!((u32)out & 4))
        store_with_second(out - 8, word);
#endif
}

static inline void filter_block(u8 *buffer, const volatile zeph_desc *desc)
{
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
    /* A width outside 0 ... 48 (no host sends one) is worked as a full strip. */
    if ((u32)len > 48)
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

void zeph_begin(const u8 *args, int args_len)
{
    (void)args_len;
    const u32 last = (u32)zeph_s16(args + BIPLEX_ARGS_COEF + 2 * (TAPS - 1)) & 0xffff;
    last_tap_high = last << 16;
    last_tap_low = last;
    for (;;) {
        u32 control = ZEPH_CONTROL;
        if (control & ZEPH_CONTROL_STOP)
            return;
        if (control & ZEPH_CONTROL_READY) {
            filter_block((u8 *)(control & ZEPH_CONTROL_SELECT ? ZEPH_BUFFER1_ADDRESS : ZEPH_BUFFER0_ADDRESS), ZEPH_DESC);
            ZEPH_CONTROL = 0;
        }
    }
}

/* The runtime's per-buffer hook: never reached, since zeph_begin answers every
 * buffer and returns only on the stop bit, which ends the runtime's loop at once. */
void zeph_block(u8 *buffer, const volatile zeph_desc *desc, const u8 *args)
{
    (void)buffer;
    (void)desc;
    (void)args;
}
