/* Matrix filter program for 5x5 kernels: the layout and the arithmetic of
 * fullkern3x3.S, with the five kernel rows unrolled and most coefficient pairs kept in
 * registers for the whole exchange.
 *
 * Per block: 28 output rows of 48 columns. Input row i has column 0 at byte
 * 64*i + s0 (i even) or s1 (i odd); output row r goes to 64*r + s2 (r even) or s3
 * (r odd). Output row r reads input rows r .. r+4: rows r, r+2, r+4 share one pointer
 * (P0 + 0, 128, 256) and rows r+1, r+3 another (P1 + 0, 128).
 *
 * Four outputs x .. x+3 are summed at once in the four DSP accumulators. Per kernel
 * row, with the pixel pairs A = (x-2, x-1), B = (x, x+1), C = (x+2, x+3),
 * D = (x+4, x+5) and the coefficient pairs E1 = (c0,c1), E2 = (c2,c3), E3 = (c4,0),
 * O1 = (0,c0), O2 = (c1,c2), O3 = (c3,c4):
 *     x   += A.E1 + B.E2 + C.E3        x+1 += A.O1 + B.O2 + C.O3
 *     x+2 += B.E1 + C.E2 + D.E3        x+3 += B.O1 + C.O2 + D.O3
 * Scaling, offset and clamping as in fullkern3x3.S.
 */
#define OUTPUT_ROWS 28
/* The pair table sits in the free memory just after the argument record, low enough
   to be addressed from $zero. */
#define PAIRS 0x1080
#define PAIR(row, j) (PAIRS + 24 * (row) + 4 * (j))

#define R8      $s1     /* recip << 8, +-32767 taken as +-32768 */
#define K22     $s2     /* 1 << 22 */
#define ODD     $s3     /* 2 * offset + 1 */
#define P0      $t0     /* input row r at the group's column */
#define P1      $t1     /* input row r + 1 at the group's column */
#define QI      $t2     /* output row r less input row r, less 4: index from P0 */
#define PEND    $t3     /* P0 at the end of the row */
/* The set-up's table pointer and its end, before the first block. */
#define TBL     $t2
#define TEND    $t3
/* Kept in FPU registers, read once per output row, so that two more coefficient
   pairs fit the general registers. */
#define DQ      $f4     /* output row start r + 1 minus r, less 64 */
#define QLAST   $f2     /* start of the output row after the last */
#define A       $t6
#define B       $t7
#define C       $t8
#define D       $t9
#define E       $s0     /* a coefficient pair loaded per group */
/* Pairs kept in registers: kernel rows 0, 1 and 2 whole. */
#define K0E1    $at
#define K0E2    $v0
#define K0E3    $v1
#define K0O1    $a0
#define K0O2    $a1
#define K0O3    $a2
#define K1E1    $a3
#define K1E2    $s4
#define K1E3    $s5
#define K1O1    $s6
#define K1O2    $s7
#define K1O3    $k0
#define K2E1    $k1
#define K2E2    $gp
#define K2E3    $fp
#define K2O1    $ra
#define K2O2    $t4
#define K2O3    $t5

#include "fullkern_records.h"

    .set noreorder
    .set noat

/* The sums of one pair over the pixel pairs it meets. */
#define SUM_E1(p) dpa.w.ph $ac0, A, p; dpa.w.ph $ac2, B, p
#define SUM_E2(p) dpa.w.ph $ac0, B, p; dpa.w.ph $ac2, C, p
#define SUM_E3(p) dpa.w.ph $ac0, C, p; dpa.w.ph $ac2, D, p
#define SUM_O1(p) dpa.w.ph $ac1, A, p; dpa.w.ph $ac3, B, p
#define SUM_O2(p) dpa.w.ph $ac1, B, p; dpa.w.ph $ac3, C, p
#define SUM_O3(p) dpa.w.ph $ac1, C, p; dpa.w.ph $ac3, D, p

/* The pixel pairs of one input row at ptr + off. */
#define PIXELS(ptr, off) \
    lw      A, (off) - 4(ptr); \
    lw      B, (off)(ptr); \
    lw      D, (off) + 4(ptr); \
    preceu.ph.qbr A, A; \
    preceu.ph.qbr C, B; \
    preceu.ph.qbl B, B; \
    preceu.ph.qbl D, D

#define LOADED(macro, row, j) \
    lw      E, PAIR(row, j)($zero); \
    macro(E)

/* Sums, scales and packs the four outputs at P0, P1 into A. */
#define GROUP \
    mult    $ac0, $zero, $zero; \
    mult    $ac1, $zero, $zero; \
    mult    $ac2, $zero, $zero; \
    mult    $ac3, $zero, $zero; \
    PIXELS(P0, 0); \
    SUM_E1(K0E1); SUM_E2(K0E2); SUM_E3(K0E3); \
    SUM_O1(K0O1); SUM_O2(K0O2); SUM_O3(K0O3); \
    PIXELS(P1, 0); \
    SUM_E1(K1E1); SUM_E2(K1E2); SUM_E3(K1E3); \
    SUM_O1(K1O1); SUM_O2(K1O2); SUM_O3(K1O3); \
    PIXELS(P0, 128); \
    SUM_E1(K2E1); SUM_E2(K2E2); SUM_E3(K2E3); \
    SUM_O1(K2O1); SUM_O2(K2O2); SUM_O3(K2O3); \
    PIXELS(P1, 128); \
    LOADED(SUM_E1, 3, 0); \
    LOADED(SUM_E2, 3, 1); \
    LOADED(SUM_E3, 3, 2); \
    LOADED(SUM_O1, 3, 3); \
    LOADED(SUM_O2, 3, 4); \
    LOADED(SUM_O3, 3, 5); \
    PIXELS(P0, 256); \
    LOADED(SUM_E1, 4, 0); \
    LOADED(SUM_E2, 4, 1); \
    LOADED(SUM_E3, 4, 2); \
    LOADED(SUM_O1, 4, 3); \
    LOADED(SUM_O2, 4, 4); \
    LOADED(SUM_O3, 4, 5); \
    mflo    A, $ac0; \
    mflo    B, $ac1; \
    mflo    C, $ac2; \
    mflo    D, $ac3; \
    mult    $ac0, K22, ODD; \
    mult    $ac1, K22, ODD; \
    mult    $ac2, K22, ODD; \
    mult    $ac3, K22, ODD; \
    madd    $ac0, A, R8; \
    madd    $ac1, B, R8; \
    madd    $ac2, C, R8; \
    madd    $ac3, D, R8; \
    extr_rs.w A, $ac0, 0; \
    extr_rs.w B, $ac1, 0; \
    extr_rs.w C, $ac2, 0; \
    extr_rs.w D, $ac3, 0; \
    precrq.ph.w A, A, B; \
    precrq.ph.w C, C, D; \
    precrqu_s.qb.ph A, A, C;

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
    lh      A, FULLKERN_ARGS_RECIP($a0)
    ori     B, $zero, 32767
    div     $zero, A, B
    mflo    B
    addu    A, A, B
    sll     R8, A, 8
    lh      A, FULLKERN_ARGS_OFFSET($a0)
    sll     ODD, A, 1
    addiu   ODD, ODD, 1
    lui     K22, 0x40

    /* Coefficient pairs, per kernel row (c0..c4):
       (c0,c1) (c2,c3) (c4,0) (0,c0) (c1,c2) (c3,c4) */
    addiu   P0, $a0, FULLKERN_ARGS_COEF
    ori     TBL, $zero, PAIRS
    ori     TEND, $zero, PAIRS + 5 * 24
1:
    lhu     A, 0(P0)
    lhu     B, 2(P0)
    lhu     C, 4(P0)
    lhu     D, 6(P0)
    lhu     E, 8(P0)
    sll     P1, A, 16
    or      P1, P1, B
    sw      P1, 0(TBL)
    sll     P1, C, 16
    or      P1, P1, D
    sw      P1, 4(TBL)
    sll     P1, E, 16
    sw      P1, 8(TBL)
    sw      A, 12(TBL)
    sll     P1, B, 16
    or      P1, P1, C
    sw      P1, 16(TBL)
    sll     P1, D, 16
    or      P1, P1, E
    sw      P1, 20(TBL)
    addiu   TBL, TBL, 24
    bne     TBL, TEND, 1b
    addiu   P0, P0, 10

    lw      K0E1, PAIR(0, 0)($zero)
    lw      K0E2, PAIR(0, 1)($zero)
    lw      K0E3, PAIR(0, 2)($zero)
    lw      K0O1, PAIR(0, 3)($zero)
    lw      K0O2, PAIR(0, 4)($zero)
    lw      K0O3, PAIR(0, 5)($zero)
    lw      K1E1, PAIR(1, 0)($zero)
    lw      K1E2, PAIR(1, 1)($zero)
    lw      K1E3, PAIR(1, 2)($zero)
    lw      K1O1, PAIR(1, 3)($zero)
    lw      K1O2, PAIR(1, 4)($zero)
    lw      K1O3, PAIR(1, 5)($zero)
    lw      K2E1, PAIR(2, 0)($zero)
    lw      K2E2, PAIR(2, 1)($zero)
    lw      K2E3, PAIR(2, 2)($zero)
    lw      K2O1, PAIR(2, 3)($zero)
    lw      K2O2, PAIR(2, 4)($zero)
    lw      K2O3, PAIR(2, 5)($zero)
    ori     A, $zero, 0x8000

/* Wait for a ready buffer (A holds the control word's address); leave on the stop
   bit. */
poll:
    lw      B, 0(A)
    andi    C, B, 0x40
    bnez    C, __zeph_idle
    andi    C, B, 0x80
    beqz    C, poll
    andi    C, B, 0x10
    /* (0x110 + select) << 7: 0x8800 or 0x9000 */
    addiu   C, C, 0x110
    sll     A, C, 7

    /* The shift word, before output row 0 overwrites it. */
    lb      B, 0(A)
    lb      C, 1(A)
    lb      D, 2(A)
    lb      E, 3(A)
    addu    P0, A, B
    addu    P1, A, C
    addiu   P1, P1, 64
    subu    QI, D, B
    addiu   QI, QI, -4
    subu    E, E, D
    mtc1    E, DQ
    /* The row after the last is even (OUTPUT_ROWS is even), so it starts at s2. */
    addu    E, A, D
    addiu   E, E, 64 * OUTPUT_ROWS
    mtc1    E, QLAST
    addiu   PEND, P0, 48

    /* Results go out as 8-byte words from the FPU: a group at an 8-aligned address
       fills the high half, the next group the low half and stores both. A row that
       starts 4 past an 8-byte boundary enters with a low half (its high half lands on
       row bytes 0..3, left of the results) and ends with a high half flushed over row
       bytes 52..55, which group 11 has already read. The doubleword goes to
       P0 + QI, 4 before the group's output (after P0 has stepped, at it), so that
       the output address needs no step of its own. */
row:
    addu    E, P0, QI
    andi    E, E, 4
    beqz    E, low_half
    nop
high_half:
    GROUP
    mthc1   A, $f0
    addiu   P0, P0, 4
    beq     P0, PEND, flush
    addiu   P1, P1, 4
low_half:
    GROUP
    mtc1    A, $f0
    sdxc1   $f0, QI(P0)
    addiu   P0, P0, 4
    bne     P0, PEND, high_half
    addiu   P1, P1, 4
    b       next_row
    nop
flush:
    sdxc1   $f0, QI(P0)

next_row:
    /* Next output row: its input rows 0 and 1 are this row's rows 1 and 2; the step
       between output rows alternates with the row's parity. E: this row's start
       + 44, then the next row's. */
    addu    E, P0, QI
    mfc1    A, DQ
    addu    E, E, A
    addiu   E, E, 20
    subu    A, $zero, A
    mtc1    A, DQ
    mfc1    A, QLAST
    beq     E, A, block_done
    addiu   B, P1, -48
    addiu   P1, P0, 128 - 48
    move    P0, B
    subu    QI, E, P0
    addiu   QI, QI, -4
    b       row
    addiu   PEND, P0, 48

block_done:
    ori     A, $zero, 0x8000
    b       poll
    sw      $zero, 0(A)
    .end zeph_run
