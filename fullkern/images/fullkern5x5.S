/* Matrix filter program for 5x5 kernels: the layout and the arithmetic of
 * fullkern3x3.S, with the five kernel rows unrolled.
 *
 * Per block: 28 output rows of 48 columns. Input row i has column 0 at byte
 * 64*i + s0 (i even) or s1 (i odd); output row r goes to 64*r + s2 (r even) or s3
 * (r odd). Output row r reads input rows r .. r+4: rows r, r+2, r+4 share one pointer
 * (P0 + 0, 128, 256) and rows r+1, r+3 another (P1 + 0, 128). Output row r
 * overwrites buffer row r 4 to 12 bytes left of the input columns that later groups
 * of the row still read, and no later output row reads it.
 *
 * Four outputs x .. x+3 are summed at once as plain 32-bit mul and addu (25
 * coefficients of at most 2^15 times pixels of at most 255 stay below 2^28), one
 * pixel at a time against each coefficient it meets; a kernel row's eight pixels
 * x-2 ... x+5 come out of three aligned words with srl, ext and andi. Two of the
 * words were the previous group's and wait in FPU registers, since mtc1 and mfc1
 * cost the engine half of what a load does, so a group loads one word a kernel row.
 * On the engine a mul and an addu together cost well under half of what one
 * halfword dot-product step (dpa.w.ph, a helper call) costs for two products, and
 * the unpacking helpers go too. Kernel rows 0 and 1 and the first coefficient of row 2 stay in registers
 * for the exchange; the rest of rows 2 to 4 are read from the argument record once
 * per group, two coefficients a load where a pair lies on a word (split with sra and
 * seh, cheaper on the engine than a second load).
 *
 * The scaling is one mult and one madd into a DSP accumulator, both inline on the
 * engine: with v the sum, 4v * (recip << 15) + (2 * offset + 1) << 31 has
 * t + offset = round(v * recip / 32768) + offset in its high word (recip +-32767
 * taken as +-32768). When all four results lie in 0 ... 255, which is most groups,
 * they are packed with sll and or; otherwise shll_s.w and two precision reductions
 * saturate and pack them, helpers that only that rare path pays for.
 */
#define OUTPUT_ROWS 28

#include "fullkern_records.h"

/* The argument record, where $a0 points at entry: the coefficients of kernel rows 2
   to 4 are read from it by absolute address. */
#define ARGS_AT 0x1000
#define COEF_AT(k) (ARGS_AT + FULLKERN_ARGS_COEF + 2 * (k))($zero)

/* Constants for the whole exchange. */
#define R       $s1     /* recip << 15, +-32767 taken as +-32768 */
#define K31     $s2     /* 0x80000000: -2^31 */
#define NODD    $s3     /* -(2 * offset + 1) */
/* Coefficients of kernel rows 0 and 1, left to right. */
#define K00     $a1
#define K01     $a2
#define K02     $a3
#define K03     $s4
#define K04     $s5
#define K10     $s6
#define K11     $s7
#define K12     $k0
#define K13     $k1
#define K14     $gp
#define K20     $fp
/* Coefficients of the kernel row in hand (2, 3 or 4). */
#define T0      $a0
#define T1      $v0
#define T2      $v1
#define T3      $at
#define T4      $ra
/* Per block. */
#define P0      $t0     /* input row r at the group's column */
#define P1      $t1     /* input row r + 1 at the group's column */
#define Q       $t2     /* output row r at the group's column */
#define QEND    $t3
/* Read once per output row, kept in FPU registers. */
#define DQ      $f4     /* output row start r + 1 minus r, less 64 */
#define QLAST   $f2     /* start of the output row after the last */
/* Per kernel row k, the words at the group's column less 4 (FAk) and at it (FBk). */
#define FA0     $f6
#define FB0     $f8
#define FA1     $f10
#define FB1     $f12
#define FA2     $f14
#define FB2     $f16
#define FA3     $f18
#define FB3     $f20
#define FA4     $f22
#define FB4     $f24
/* The four sums, at columns x ... x+3, then the four results. */
#define O0      $t6
#define O1      $t7
#define O2      $t8
#define O3      $t9
/* Scratch. */
#define W       $s0     /* the word in hand */
#define PX      $t4     /* the pixel in hand; the result word */
#define PR      $t5     /* a product */
#define CTRL    PX      /* the control word's address, while waiting */
#define BUF     W       /* the buffer, while its shift word is read */

/* Kernel row k of the group at column x, its input row at base + off, with its
   coefficients c0 ... c4: the pixel at column x+m meets c(j) in output x+m+2-j. The
   words at x-4 and x come from FA and FB, which then take the words at x and x+4
   for the next group. START is mul for the first kernel row, which starts the four
   sums, and ACC for the others. */
#define FIRST(o, k, p)  mul o, k, p
#define ACC(o, k, p)    mul PR, k, p; addu o, o, PR
#define KERNEL_ROW(START, base, off, FA, FB, c0, c1, c2, c3, c4)   \
    mfc1    W, FA;                                                  \
    ext     PX, W, 8, 8;                                            \
    START(O0, c0, PX);                                              \
    andi    PX, W, 255;                                             \
    ACC(O0, c1, PX); START(O1, c0, PX);                             \
    mfc1    W, FB;                                                  \
    mtc1    W, FA;                                                  \
    srl     PX, W, 24;                                              \
    ACC(O0, c2, PX); ACC(O1, c1, PX); START(O2, c0, PX);            \
    ext     PX, W, 16, 8;                                           \
    ACC(O0, c3, PX); ACC(O1, c2, PX); ACC(O2, c1, PX); START(O3, c0, PX); \
    ext     PX, W, 8, 8;                                            \
    ACC(O0, c4, PX); ACC(O1, c3, PX); ACC(O2, c2, PX); ACC(O3, c1, PX); \
    andi    PX, W, 255;                                             \
    ACC(O1, c4, PX); ACC(O2, c3, PX); ACC(O3, c2, PX);              \
    lw      W, (off) + 4(base);                                     \
    mtc1    W, FB;                                                  \
    srl     PX, W, 24;                                              \
    ACC(O2, c4, PX); ACC(O3, c3, PX);                               \
    ext     PX, W, 16, 8;                                           \
    ACC(O3, c4, PX)

/* The words of kernel row k's input row at base + off left of column 0 and at it,
   for the row's first group. */
#define ROW_START(base, off, FA, FB)                                \
    lw      W, (off) - 4(base);                                     \
    mtc1    W, FA;                                                  \
    lw      W, (off)(base);                                         \
    mtc1    W, FB

/* Coefficients k and k + 1 (k even: one aligned word) into hi and lo. */
#define LOAD_PAIR(k, hi, lo)                                        \
    lw      lo, COEF_AT(k);                                         \
    sra     hi, lo, 16;                                             \
    seh     lo, lo

/* Kernel row 2 (coefficients 10 ... 14; 10 is K20), 3 (15 ... 19), 4 (20 ... 24). */
#define LOAD_ROW2                                                   \
    lh      T1, COEF_AT(11);                                        \
    LOAD_PAIR(12, T2, T3);                                          \
    lh      T4, COEF_AT(14)
#define LOAD_ROW3                                                   \
    lh      T0, COEF_AT(15);                                        \
    LOAD_PAIR(16, T1, T2);                                          \
    LOAD_PAIR(18, T3, T4)
#define LOAD_ROW4                                                   \
    LOAD_PAIR(20, T0, T1);                                          \
    LOAD_PAIR(22, T2, T3);                                          \
    lh      T4, COEF_AT(24)

/* One sum's result, t + offset, from its accumulator. */
#define SCALE(ac, o)                                                \
    sll     o, o, 2;                                                \
    mult    ac, NODD, K31;                                          \
    madd    ac, o, R;                                               \
    mfhi    o, ac

    .set noreorder
    .set noat
    .set dspr2

    .section .text.zeph_begin, "ax", @progbits
    .globl zeph_run
    .globl zeph_begin
    .globl zeph_block
    .ent zeph_run
/* Entered as zeph_run, in place of the runtime's control-word loop, whose code words
   it would otherwise carry unused. The runtime's hooks are never reached; their names
   only have to resolve. */
zeph_run:
zeph_block:
zeph_begin:
    /* recip: +-32767 (exactly +-1) becomes +-32768; every other value |recip| <= 16384
       is kept. recip / 32767 is +-1 for the former and 0 for the latter. */
    lh      O0, FULLKERN_ARGS_RECIP($a0)
    ori     O1, $zero, 32767
    div     $zero, O0, O1
    mflo    O1
    addu    O0, O0, O1
    sll     R, O0, 15
    /* -(2 * offset + 1) = ~(2 * offset) */
    lh      O0, FULLKERN_ARGS_OFFSET($a0)
    sll     O0, O0, 1
    nor     NODD, O0, $zero
    lui     K31, 0x8000
    lh      K00, COEF_AT(0)
    lh      K01, COEF_AT(1)
    lh      K02, COEF_AT(2)
    lh      K03, COEF_AT(3)
    lh      K04, COEF_AT(4)
    lh      K10, COEF_AT(5)
    lh      K11, COEF_AT(6)
    lh      K12, COEF_AT(7)
    lh      K13, COEF_AT(8)
    lh      K14, COEF_AT(9)
    lh      K20, COEF_AT(10)
    ori     CTRL, $zero, 0x8000

/* Wait for a ready buffer; leave on the stop bit. */
poll:
    lw      O0, 0(CTRL)
    andi    O1, O0, 0x40
    bnez    O1, __zeph_idle
    andi    O1, O0, 0x80
    beqz    O1, poll
    andi    O1, O0, 0x10
    /* (0x110 + select) << 7: 0x8800 or 0x9000 */
    addiu   O1, O1, 0x110
    sll     BUF, O1, 7

    /* The shift word, before output row 0 overwrites it. */
    lb      O0, 0(BUF)
    lb      O1, 1(BUF)
    lb      O2, 2(BUF)
    lb      O3, 3(BUF)
    addu    P0, BUF, O0
    addu    P1, BUF, O1
    addiu   P1, P1, 64
    addu    Q, BUF, O2
    subu    O3, O3, O2
    mtc1    O3, DQ
    /* The row after the last is even (OUTPUT_ROWS is even), so it starts at s2. */
    addiu   O0, Q, 64 * OUTPUT_ROWS
    mtc1    O0, QLAST
row:
    addiu   QEND, Q, 48
    ROW_START(P0, 0, FA0, FB0)
    ROW_START(P1, 0, FA1, FB1)
    ROW_START(P0, 128, FA2, FB2)
    ROW_START(P1, 128, FA3, FB3)
    ROW_START(P0, 256, FA4, FB4)
group:
    KERNEL_ROW(FIRST, P0, 0, FA0, FB0, K00, K01, K02, K03, K04)
    KERNEL_ROW(ACC, P1, 0, FA1, FB1, K10, K11, K12, K13, K14)
    LOAD_ROW2
    KERNEL_ROW(ACC, P0, 128, FA2, FB2, K20, T1, T2, T3, T4)
    LOAD_ROW3
    KERNEL_ROW(ACC, P1, 128, FA3, FB3, T0, T1, T2, T3, T4)
    LOAD_ROW4
    KERNEL_ROW(ACC, P0, 256, FA4, FB4, T0, T1, T2, T3, T4)

    SCALE($ac0, O0)
    SCALE($ac1, O1)
    SCALE($ac2, O2)
    SCALE($ac3, O3)
    /* A result outside 0 ... 255 has a bit set above bit 7. */
    or      PX, O0, O1
    or      PR, O2, O3
    or      PX, PX, PR
    srl     PX, PX, 8
    bnez    PX, clamp
    sll     PX, O0, 24
    sll     PR, O1, 16
    or      PX, PX, PR
    sll     PR, O2, 8
    or      PX, PX, PR
    or      PX, PX, O3
store:
    sw      PX, 0(Q)
    addiu   P1, P1, 4
    addiu   Q, Q, 4
    bne     Q, QEND, group
    addiu   P0, P0, 4

    /* Next output row: its input row 0 is this row's row 1, its row 1 this row's
       row 2 (two rows on from row 0, same parity); the step between output rows
       alternates with the row's parity. */
    addiu   PX, P0, 128 - 48
    addiu   P0, P1, -48
    move    P1, PX
    mfc1    PX, DQ
    addu    Q, Q, PX
    addiu   Q, Q, 16
    subu    PX, $zero, PX
    mtc1    PX, DQ
    mfc1    PX, QLAST
    bne     Q, PX, row
    nop

    ori     CTRL, $zero, 0x8000
    b       poll
    sw      $zero, 0(CTRL)

/* Some result of the group lies outside 0 ... 255: t << 23 saturated has the clamped
   byte in bits 30..23 (0 for any negative value), which the two reductions pack. */
clamp:
    shll_s.w O0, O0, 23
    shll_s.w O1, O1, 23
    shll_s.w O2, O2, 23
    shll_s.w O3, O3, 23
    precrq.ph.w O0, O0, O1
    precrq.ph.w O2, O2, O3
    b       store
    precrqu_s.qb.ph PX, O0, O2
    .end zeph_run
