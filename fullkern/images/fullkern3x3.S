/* Matrix filter program for 3x3 kernels (fullkern5x5.S is its unrolled 5x5 sibling).
 *
 * Argument record (big-endian): recip (16), offset (16), size (32), then the d*d
 * coefficients (16 each) in row-major order, top-left first.
 *
 * Per block: all 33 - d output rows and 48 columns. Input row i has column 0 at byte
 * 64*i + s0 (i even) or s1 (i odd); output row r goes to 64*r + s2 (r even) or s3
 * (r odd), s0..s3 being the shift word at buffer bytes 0-3. Output row r overwrites
 * buffer row r, which no later output row reads.
 *
 * Arithmetic per pixel: v = sum of coefficient * pixel over the d x d neighbourhood;
 * t = round(v * recip / 32768) with recip +-32767 taken as exactly +-1; result
 * clamp(t + offset, 0, 255). Four outputs are built at once in the four DSP
 * accumulators from halfword pairs of pixels and of coefficients (dpa.w.ph); the
 * scaling is done as
 *     y = sat32(v * (recip << 8) + (2 * offset + 1) << 22)
 * whose bits 30..23 are t + offset, so that two precision reductions pack four
 * clamped bytes into one word with a single store.
 *
 * The three kernel rows are summed in a loop over a table of coefficient pairs built
 * once per exchange: unrolled, with the pairs in registers, the program would not fit
 * its 169 code words next to the runtime.
 *
 * The program runs its own control-word loop from zeph_begin and leaves for the
 * trailer's idle loop on the stop bit: it keeps its constants in registers across
 * blocks and owns every register but $sp.
 */
#include "fullkern_records.h"

#define SIDE 3
#define OUTPUT_ROWS 30
#define PAIRS 4 /* coefficient pair words per kernel row */
#define PAIR_BYTES (4 * PAIRS)
/* The pair table sits in the free memory just after the argument record. */
#define PAIRS_AT 128

/* Constants for the whole exchange. */
#define CTRL    $s0     /* control word address */
#define R8      $s1     /* recip << 8, +-32767 taken as +-32768 */
#define K22     $s2     /* 1 << 22 */
#define ODD     $s3     /* 2 * offset + 1 */
#define K128    $s4     /* two buffer rows */
#define TBL     $s5     /* coefficient pair table */
#define TEND    $s6     /* its end */
/* Per block. */
#define BUF     $a0
#define P0      $t0     /* input row r at the group's column */
#define DA      $t1     /* byte step from input row r to row r + 1 */
#define Q       $t2     /* output row r at the group's column */
#define QEND    $t3
#define DQ      $t4     /* output row start r + 1 minus r, less 64 */
#define QLAST   $t5     /* start of the output row after the last */
/* Per group of four output columns. */
#define X       $t6     /* input row being summed */
#define S       $t7     /* byte step to the next input row */
#define CP      $t8     /* its coefficient pairs */
#define W0      $t9
#define W1      $v0
#define W2      $v1
#define H0      $a1
#define H1      $a2
#define H2      $a3
#define H3      $s7
#define C0      $gp
#define C1      $k0
#define C2      $k1
#define C3      $fp

    .set noreorder
    .set noat

    .section .text.zeph_begin, "ax", @progbits
    .globl zeph_begin
    .globl zeph_block
    .ent zeph_begin
/* The runtime's per-buffer hook is never reached, since zeph_begin runs the loop and
   never returns; the name only has to resolve. */
zeph_block:
zeph_begin:
    /* recip: +-32767 (exactly +-1) becomes +-32768; every other value |recip| <= 16384
       is kept. recip / 32767 is +-1 for the former and 0 for the latter. */
    lh      W0, FULLKERN_ARGS_RECIP($a0)
    ori     W1, $zero, 32767
    div     $zero, W0, W1
    mflo    W1
    addu    W0, W0, W1
    sll     R8, W0, 8
    lh      W0, FULLKERN_ARGS_OFFSET($a0)
    sll     ODD, W0, 1
    addiu   ODD, ODD, 1
    lui     K22, 0x40
    ori     K128, $zero, 128
    ori     CTRL, $zero, 0x8000

    /* Coefficient pairs per kernel row, halfword pairs (high, low):
       (0,c0) (c1,c2) (c0,c1) (c2,0) */
    addiu   TBL, $a0, PAIRS_AT
    addiu   TEND, TBL, SIDE * PAIR_BYTES
    addiu   X, $a0, FULLKERN_ARGS_COEF
    move    CP, TBL
1:
    lwl     W0, 0(X)
    lwr     W0, 3(X)
    lwl     W1, 2(X)
    lwr     W1, 5(X)
    srl     H0, W0, 16
    sw      H0, 0(CP)
    sw      W1, 4(CP)
    sw      W0, 8(CP)
    sll     H0, W1, 16
    sw      H0, 12(CP)
    addiu   CP, CP, PAIR_BYTES
    bne     CP, TEND, 1b
    addiu   X, X, 2 * SIDE

/* Wait for a ready buffer; leave on the stop bit. */
poll:
    lw      W0, 0(CTRL)
    andi    W1, W0, 0x40
    bnez    W1, __zeph_idle
    andi    W1, W0, 0x80
    beqz    W1, poll
    andi    W1, W0, 0x10
    /* (0x110 + select) << 7: 0x8800 or 0x9000 */
    addiu   W1, W1, 0x110
    sll     BUF, W1, 7

    /* The shift word, before output row 0 overwrites it. */
    lb      W0, 0(BUF)
    lb      W1, 1(BUF)
    lb      W2, 2(BUF)
    lb      H0, 3(BUF)
    addu    P0, BUF, W0
    subu    DA, W1, W0
    addiu   DA, DA, 64
    addu    Q, BUF, W2
    subu    DQ, H0, W2
    /* The row after the last is even (OUTPUT_ROWS is even), so it starts at s2. */
    addiu   QLAST, Q, 64 * OUTPUT_ROWS
    addiu   QEND, Q, 48
group:
    mult    $ac0, $zero, $zero
    mult    $ac1, $zero, $zero
    mult    $ac2, $zero, $zero
    mult    $ac3, $zero, $zero
    move    X, P0
    move    S, DA
    move    CP, TBL
kernel_row:
    /* Pixel pairs H0 = columns x-2,x-1; H1 = x,x+1; H2 = x+2,x+3; H3 = x+4,x+5. */
    lw      W0, -4(X)
    lw      W1, 0(X)
    lw      W2, 4(X)
    preceu.ph.qbr H0, W0
    preceu.ph.qbl H1, W1
    preceu.ph.qbr H2, W1
    preceu.ph.qbl H3, W2
    lw      C0, 0(CP)
    lw      C1, 4(CP)
    lw      C2, 8(CP)
    lw      C3, 12(CP)
    dpa.w.ph $ac0, H0, C0
    dpa.w.ph $ac0, H1, C1
    dpa.w.ph $ac1, H1, C2
    dpa.w.ph $ac1, H2, C3
    dpa.w.ph $ac2, H1, C0
    dpa.w.ph $ac2, H2, C1
    dpa.w.ph $ac3, H2, C2
    dpa.w.ph $ac3, H3, C3
    addiu   CP, CP, PAIR_BYTES
    addu    X, X, S
    bne     CP, TEND, kernel_row
    subu    S, K128, S

    mflo    W0, $ac0
    mflo    W1, $ac1
    mflo    W2, $ac2
    mflo    H0, $ac3
    mult    $ac0, K22, ODD
    mult    $ac1, K22, ODD
    mult    $ac2, K22, ODD
    mult    $ac3, K22, ODD
    madd    $ac0, W0, R8
    madd    $ac1, W1, R8
    madd    $ac2, W2, R8
    madd    $ac3, H0, R8
    extr_rs.w W0, $ac0, 0
    extr_rs.w W1, $ac1, 0
    extr_rs.w W2, $ac2, 0
    extr_rs.w H0, $ac3, 0
    precrq.ph.w W0, W0, W1
    precrq.ph.w W2, W2, H0
    precrqu_s.qb.ph W0, W0, W2
    sw      W0, 0(Q)
    addiu   Q, Q, 4
    bne     Q, QEND, group
    addiu   P0, P0, 4

    /* Next output row: its input row 0 is this row's row 1, and the steps between
       input rows and between output rows alternate with the row's parity. */
    addu    P0, P0, DA
    addiu   P0, P0, -48
    subu    DA, K128, DA
    addu    Q, Q, DQ
    addiu   Q, Q, 16
    subu    DQ, $zero, DQ
    bne     Q, QLAST, group
    addiu   QEND, Q, 48

    b       poll
    sw      $zero, 0(CTRL)
    .end zeph_begin
