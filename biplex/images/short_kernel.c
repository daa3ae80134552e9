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
 * Four neighbouring results are made at once, in plain MIPS32r2 instructions where
 * the engine that runs the image charges least: a plain ALU instruction or a mul
 * costs it about 0.2-0.8 ns, a load or store about 1, a madd into a DSP accumulator
 * about 0.7 when four accumulators take turns, but the DSP's own pack, unpack, dot
 * product and saturating instructions are calls into helpers of 1.4-9 ns each.
 * - Column sums of four columns at once, from one aligned pixel word per input row:
 *   srl, ext and andi take out its four pixels, and a mul and an addu per pixel add
 *   it, weighed, to four 32-bit sums.
 * - The column sums enter a window of registers four at a time. The row sums of four
 *   results share each row coefficient among four madds into the four DSP
 *   accumulators, and the window is shifted once per four results.
 * - Each exact 64-bit sum leaves through mfhi and mflo as floor(acc / 2^27); one more,
 *   halved, is the rounded result. sltiu tells a value within 0 ... 255, the sign of
 *   one outside it chooses between the low bytes of 0 and -1, and sll and ins pack
 *   four results into one word.
 * Column sums are taken in aligned groups of four from column -4 * LEAD_GROUPS on,
 * so the window holds WINDOW sums: the 4 + 2 * HALF that four results read and the
 * columns of the newest group that only the next results read.
 *
 * The coefficients are read from the argument record as the host left it at 0x1000:
 * big-endian, so the word of slots 2p and 2p + 1 holds the pair (k[2p], k[2p + 1]),
 * which sra by 16 and seh take apart (one load for two taps), and a halfword load is
 * the last coefficient sign-extended.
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

/* Record offsets and row pitches as assembler text. */
#define TEXT_OF(x) #x
#define TEXT(x) TEXT_OF(x)
#define ROW_TEXT TEXT(BIPLEX_SHORT_ROW_BYTES)

/* The argument record lies below 0x8000, so $zero plus an offset addresses it. */
_Static_assert(ZEPH_ARGS_ADDRESS == 0x1000, "the coefficient loads address the argument record at 0x1000");
#define COEF_TEXT "0x1000 + " TEXT(BIPLEX_ARGS_COEF)
#define PAIR_LOAD(p) "lw %[K], " COEF_TEXT " + 4 * " #p "($zero)\n\t"
#define LAST_TAP_LOAD "lh %[k], " COEF_TEXT " + 2 * (" TEXT(TAPS) " - 1)($zero)\n\t"

/* Input rows 2p and 2p + 1 of the result row at the group's column. */
#define EVEN_ROW(p) "2 * " ROW_TEXT " * " #p "(%[even])"
#ifdef FIXED_ROW_OFFSETS
#define ODD_ROW(p) ROW_TEXT " + 2 * " ROW_TEXT " * " #p "(%[even])"
#else
#define ODD_ROW(p) "2 * " ROW_TEXT " * " #p "(%[odd])"
#endif

/* Multiplying the four pixels of word a by the coefficient in k: the first row sets
 * the sums, later rows add to them. */
#define COLUMN_PRODUCTS_SET                                                              \
    "srl %[t], %[a], 24\n\t"                                                             \
    "mul %[s0], %[t], %[k]\n\t"                                                          \
    "ext %[t], %[a], 16, 8\n\t"                                                          \
    "mul %[s1], %[t], %[k]\n\t"                                                          \
    "ext %[t], %[a], 8, 8\n\t"                                                           \
    "mul %[s2], %[t], %[k]\n\t"                                                          \
    "andi %[t], %[a], 255\n\t"                                                           \
    "mul %[s3], %[t], %[k]\n\t"
#define COLUMN_PRODUCTS_ADD                                                              \
    "srl %[t], %[a], 24\n\t"                                                             \
    "mul %[t], %[t], %[k]\n\t"                                                           \
    "addu %[s0], %[s0], %[t]\n\t"                                                        \
    "ext %[t], %[a], 16, 8\n\t"                                                          \
    "mul %[t], %[t], %[k]\n\t"                                                           \
    "addu %[s1], %[s1], %[t]\n\t"                                                        \
    "ext %[t], %[a], 8, 8\n\t"                                                           \
    "mul %[t], %[t], %[k]\n\t"                                                           \
    "addu %[s2], %[s2], %[t]\n\t"                                                        \
    "andi %[t], %[a], 255\n\t"                                                           \
    "mul %[t], %[t], %[k]\n\t"                                                           \
    "addu %[s3], %[s3], %[t]\n\t"

/* Taps 2p and 2p + 1 of the four column sums: one word holds both coefficients. */
#define COLUMN_PAIR(p, FIRST_PRODUCTS)                                                   \
    PAIR_LOAD(p)                                                                         \
    "lw %[a], " EVEN_ROW(p) "\n\t"                                                       \
    "sra %[k], %[K], 16\n\t"                                                             \
    FIRST_PRODUCTS                                                                       \
    "lw %[a], " ODD_ROW(p) "\n\t"                                                        \
    "seh %[k], %[K]\n\t"                                                                 \
    COLUMN_PRODUCTS_ADD

/* The last tap, row 2 * HALF. */
#define COLUMN_LAST_TAP                                                                  \
    LAST_TAP_LOAD                                                                        \
    "lw %[a], 2 * " ROW_TEXT " * " HALF_TEXT "(%[even])\n\t"                         \
    COLUMN_PRODUCTS_ADD

/* Row taps 2p and 2p + 1 of the four results, window sums (a0 ... a3) against
 * coefficient 2p and (b0 ... b3) against 2p + 1. The first pair sets the
 * accumulators. */
#define ROW_MADDS(op, w0, w1, w2, w3)                                                    \
    op " $ac0, %[w" #w0 "], %[k]\n\t"                                                    \
    op " $ac1, %[w" #w1 "], %[k]\n\t"                                                    \
    op " $ac2, %[w" #w2 "], %[k]\n\t"                                                    \
    op " $ac3, %[w" #w3 "], %[k]\n\t"
#define ROW_PAIR(p, op, a0, a1, a2, a3, b0, b1, b2, b3)                                  \
    PAIR_LOAD(p)                                                                         \
    "sra %[k], %[K], 16\n\t"                                                             \
    ROW_MADDS(op, a0, a1, a2, a3)                                                        \
    "seh %[k], %[K]\n\t"                                                                 \
    ROW_MADDS("madd", b0, b1, b2, b3)
#define ROW_FIRST_PAIR ROW_PAIR(0, "mult", 0, 1, 2, 3, 1, 2, 3, 4)
#define ROW_LAST_TAP(w0, w1, w2, w3) LAST_TAP_LOAD ROW_MADDS("madd", w0, w1, w2, w3)

/* Result of accumulator n into bits pos ... pos + 7 of r: floor(acc / 2^27) from
 * the high and low words, plus one, halved, is the sum rounded halves up; a value
 * outside 0 ... 255 (sltiu: not below 256 unsigned) becomes the low byte of -1 or
 * of 0 by its sign. The first result is shifted in whole, the others inserted. */
#define RESULT_VALUE(n)                                                                  \
    "mfhi %[k], $ac" #n "\n\t"                                                           \
    "mflo %[K], $ac" #n "\n\t"                                                           \
    "sll %[k], %[k], 5\n\t"                                                              \
    "srl %[K], %[K], 27\n\t"                                                             \
    "or %[k], %[k], %[K]\n\t"                                                            \
    "addiu %[k], %[k], 1\n\t"                                                            \
    "sra %[k], %[k], 1\n\t"                                                              \
    "sltiu %[K], %[k], 256\n\t"                                                          \
    "nor %[t], %[k], $zero\n\t"                                                          \
    "sra %[t], %[t], 31\n\t"                                                             \
    "movn %[t], %[k], %[K]\n\t"
#define RESULT_FIRST RESULT_VALUE(0) "sll %[r], %[t], 24\n\t"
#define RESULT_INTO(n, pos) RESULT_VALUE(n) "ins %[r], %[t], " #pos ", 8\n\t"
#define RESULTS RESULT_FIRST RESULT_INTO(1, 16) RESULT_INTO(2, 8) RESULT_INTO(3, 0)

/* Per kernel length: the column pairs before the last tap, the row taps, and the
 * window sums that four results read. */
#if TAPS == 3
#define HALF_TEXT "1"
#define COLUMN_PAIRS COLUMN_PAIR(0, COLUMN_PRODUCTS_SET)
#define ROW_TAPS ROW_FIRST_PAIR ROW_LAST_TAP(2, 3, 4, 5)
#define WINDOW_OPERANDS [w0] "r"(w[0]), [w1] "r"(w[1]), [w2] "r"(w[2]), [w3] "r"(w[3]), [w4] "r"(w[4]), [w5] "r"(w[5])
#elif TAPS == 5
#define HALF_TEXT "2"
#define COLUMN_PAIRS COLUMN_PAIR(0, COLUMN_PRODUCTS_SET) COLUMN_PAIR(1, COLUMN_PRODUCTS_ADD)
#define ROW_TAPS ROW_FIRST_PAIR ROW_PAIR(1, "madd", 2, 3, 4, 5, 3, 4, 5, 6) ROW_LAST_TAP(4, 5, 6, 7)
#define WINDOW_OPERANDS [w0] "r"(w[0]), [w1] "r"(w[1]), [w2] "r"(w[2]), [w3] "r"(w[3]), [w4] "r"(w[4]), [w5] "r"(w[5]), [w6] "r"(w[6]), [w7] "r"(w[7])
#elif TAPS == 7
#define HALF_TEXT "3"
#define COLUMN_PAIRS COLUMN_PAIR(0, COLUMN_PRODUCTS_SET) COLUMN_PAIR(1, COLUMN_PRODUCTS_ADD) COLUMN_PAIR(2, COLUMN_PRODUCTS_ADD)
#define ROW_TAPS ROW_FIRST_PAIR ROW_PAIR(1, "madd", 2, 3, 4, 5, 3, 4, 5, 6) ROW_PAIR(2, "madd", 4, 5, 6, 7, 5, 6, 7, 8) ROW_LAST_TAP(6, 7, 8, 9)
#define WINDOW_OPERANDS [w0] "r"(w[0]), [w1] "r"(w[1]), [w2] "r"(w[2]), [w3] "r"(w[3]), [w4] "r"(w[4]), [w5] "r"(w[5]), [w6] "r"(w[6]), [w7] "r"(w[7]), [w8] "r"(w[8]), [w9] "r"(w[9])
#elif TAPS == 9
#define HALF_TEXT "4"
#define COLUMN_PAIRS COLUMN_PAIR(0, COLUMN_PRODUCTS_SET) COLUMN_PAIR(1, COLUMN_PRODUCTS_ADD) COLUMN_PAIR(2, COLUMN_PRODUCTS_ADD) COLUMN_PAIR(3, COLUMN_PRODUCTS_ADD)
#define ROW_TAPS ROW_FIRST_PAIR ROW_PAIR(1, "madd", 2, 3, 4, 5, 3, 4, 5, 6) ROW_PAIR(2, "madd", 4, 5, 6, 7, 5, 6, 7, 8) ROW_PAIR(3, "madd", 6, 7, 8, 9, 7, 8, 9, 10) ROW_LAST_TAP(8, 9, 10, 11)
#define WINDOW_OPERANDS [w0] "r"(w[0]), [w1] "r"(w[1]), [w2] "r"(w[2]), [w3] "r"(w[3]), [w4] "r"(w[4]), [w5] "r"(w[5]), [w6] "r"(w[6]), [w7] "r"(w[7]), [w8] "r"(w[8]), [w9] "r"(w[9]), [w10] "r"(w[10]), [w11] "r"(w[11])
#elif TAPS == 11
#define HALF_TEXT "5"
#define COLUMN_PAIR_LOOP 1
#define COLUMN_PAIRS COLUMN_PAIR(0, COLUMN_PRODUCTS_SET) COLUMN_PAIR(1, COLUMN_PRODUCTS_ADD) COLUMN_PAIR(2, COLUMN_PRODUCTS_ADD) COLUMN_PAIR(3, COLUMN_PRODUCTS_ADD) COLUMN_PAIR(4, COLUMN_PRODUCTS_ADD)
#define ROW_TAPS ROW_FIRST_PAIR ROW_PAIR(1, "madd", 2, 3, 4, 5, 3, 4, 5, 6) ROW_PAIR(2, "madd", 4, 5, 6, 7, 5, 6, 7, 8) ROW_PAIR(3, "madd", 6, 7, 8, 9, 7, 8, 9, 10) ROW_PAIR(4, "madd", 8, 9, 10, 11, 9, 10, 11, 12) ROW_LAST_TAP(10, 11, 12, 13)
#define WINDOW_OPERANDS [w0] "r"(w[0]), [w1] "r"(w[1]), [w2] "r"(w[2]), [w3] "r"(w[3]), [w4] "r"(w[4]), [w5] "r"(w[5]), [w6] "r"(w[6]), [w7] "r"(w[7]), [w8] "r"(w[8]), [w9] "r"(w[9]), [w10] "r"(w[10]), [w11] "r"(w[11]), [w12] "r"(w[12]), [w13] "r"(w[13])
#elif TAPS == 13
#define HALF_TEXT "6"
#define COLUMN_PAIRS COLUMN_PAIR(0, COLUMN_PRODUCTS_SET) COLUMN_PAIR(1, COLUMN_PRODUCTS_ADD) COLUMN_PAIR(2, COLUMN_PRODUCTS_ADD) COLUMN_PAIR(3, COLUMN_PRODUCTS_ADD) COLUMN_PAIR(4, COLUMN_PRODUCTS_ADD) COLUMN_PAIR(5, COLUMN_PRODUCTS_ADD)
#define ROW_TAPS ROW_FIRST_PAIR ROW_PAIR(1, "madd", 2, 3, 4, 5, 3, 4, 5, 6) ROW_PAIR(2, "madd", 4, 5, 6, 7, 5, 6, 7, 8) ROW_PAIR(3, "madd", 6, 7, 8, 9, 7, 8, 9, 10) ROW_PAIR(4, "madd", 8, 9, 10, 11, 9, 10, 11, 12) ROW_PAIR(5, "madd", 10, 11, 12, 13, 11, 12, 13, 14) ROW_LAST_TAP(12, 13, 14, 15)
#define WINDOW_OPERANDS [w0] "r"(w[0]), [w1] "r"(w[1]), [w2] "r"(w[2]), [w3] "r"(w[3]), [w4] "r"(w[4]), [w5] "r"(w[5]), [w6] "r"(w[6]), [w7] "r"(w[7]), [w8] "r"(w[8]), [w9] "r"(w[9]), [w10] "r"(w[10]), [w11] "r"(w[11]), [w12] "r"(w[12]), [w13] "r"(w[13]), [w14] "r"(w[14]), [w15] "r"(w[15])
#else
#error "TAPS must be an odd kernel length from 3 to 13"
#endif


#ifdef COLUMN_PAIR_LOOP
/* The column sums as a loop over the pairs of rows, for the code words of 11 taps:
 * the count runs from -4 * HALF up to 0, so that it addresses the coefficient pair
 * from the record's end and needs no limit of its own. Rows at a fixed pitch only. */
static inline void column_group(const u8 *even, const u8 *odd, s32 *s)
{
    (void)odd;
    u32 a, t, pair;
    s32 coefficient, count = -4 * HALF;
    const u8 *row = even;
    __asm__(".set push\n\t"
            ".set noreorder\n\t"
            "move %[s0], $zero\n\t"
            "move %[s1], $zero\n\t"
            "move %[s2], $zero\n\t"
            "move %[s3], $zero\n"
            "1:\n\t"
            "lw %[K], " COEF_TEXT " + 4 * " HALF_TEXT "(%[count])\n\t"
            "lw %[a], 0(%[row])\n\t"
            "sra %[k], %[K], 16\n\t"
            COLUMN_PRODUCTS_ADD
            "lw %[a], " ROW_TEXT "(%[row])\n\t"
            "seh %[k], %[K]\n\t"
            COLUMN_PRODUCTS_ADD
            "addiu %[count], %[count], 4\n\t"
            "bnez %[count], 1b\n\t"
            "addiu %[row], %[row], 2 * " ROW_TEXT "\n\t"
            LAST_TAP_LOAD
            "lw %[a], 0(%[row])\n\t"
            COLUMN_PRODUCTS_ADD
            ".set pop"
            : [s0] "=&r"(s[0]), [s1] "=&r"(s[1]), [s2] "=&r"(s[2]), [s3] "=&r"(s[3]), [a] "=&r"(a), [t] "=&r"(t),
              [k] "=&r"(coefficient), [K] "=&r"(pair), [count] "+r"(count), [row] "+r"(row));
}
#else
/* The column sums of the four columns at `even` (input row r) and `odd` (row r + 1)
 * into s[0] ... s[3]. */
static inline void column_group(const u8 *even, const u8 *odd, s32 *s)
{
    (void)odd;
    u32 a, t, pair;
    s32 coefficient;
    __asm__(COLUMN_PAIRS COLUMN_LAST_TAP
            : [s0] "=&r"(s[0]), [s1] "=&r"(s[1]), [s2] "=&r"(s[2]), [s3] "=&r"(s[3]), [a] "=&r"(a), [t] "=&r"(t),
              [k] "=&r"(coefficient), [K] "=&r"(pair)
            : [even] "r"(even), [odd] "r"(odd));
}
#endif

/* Four rounded, clamped results from the window, packed into one word. */
static inline u32 row_group(const s32 *w)
{
    u32 r, t, pair;
    s32 coefficient;
    __asm__(ROW_TAPS RESULTS
            : [r] "=&r"(r), [t] "=&r"(t), [k] "=&r"(coefficient), [K] "=&r"(pair)
            : WINDOW_OPERANDS);
    return r;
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

/* One output row: even and odd point at input rows r and r + 1 (their column 0), the
 * rows of the block alternating between the two row classes. The code words hold one
 * copy of the column sums: the lead groups run the same loop as the rest, filling
 * the window and skipping the results; from then on every group of four columns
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
    const u8 *first_result = even + 4 * 2 * LEAD_GROUPS;
    /* Hidden from the compiler, which would otherwise peel the lead groups off the
     * loop into copies of the column sums of their own. */
    __asm__("" : "+r"(first_result));
    const u8 *stop = first_result + ((len + 3) & ~3);
    u32 word = 0;
    out += phase + 4;
    for (; even != stop; even += 4, odd += 4) {
        shift_in_columns(even, odd, w);
        if (even < first_result)
            continue;
        word = row_group(w);
        out = place_results(out, word);
    }
    /* A held first word with no second yet (out is past it, at a multiple of 8). */
    if (!((u32)out & 4))
        store_with_second(out - 8, word);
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
    (void)args;
    (void)args_len;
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
