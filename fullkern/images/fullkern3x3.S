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
 * The three kernel rows are unrolled with their twelve coefficient pairs in
 * registers, prepared once per exchange. Input row r's pixel pairs pass from one
 * group to the next, so that a group loads and unpacks only its new word there.
 *
 * The program runs its own control-word loop and leaves for the trailer's idle loop
 * on the stop bit: it keeps its constants in registers across blocks and owns every
 * register but $sp. It is entered as zeph_run, in place of the runtime's loop, whose
 * code words it would otherwise carry unused.
 */
#define OUTPUT_ROWS 30

/* Constants for the whole exchange. */
#define R8      $s1     /* recip << 8, +-32767 taken as +-32768 */
#define K22     $s2     /* 1 << 22 */
#define ODD     $s3     /* 2 * offset + 1 */
/* Coefficient pairs of kernel row k, halfword pairs (high, low):
   Ck0 = (0,c0), Ck1 = (c1,c2), Ck2 = (c0,c1), Ck3 = (c2,0). */
#define C00     $v1
#define C01     $a1
#define C02     $a2
#define C03     $a3
#define C10     $s4
#define C11     $s5
#define C12     $s6
#define C13     $s7
#define C20     $k0
#define C21     $k1
#define C22     $gp
#define C23     $fp
/* Per block. */
#define P0      $t0     /* input row r at the group's column */
/* Input row r + 1 less row r, and that less and plus 4: indexes from P0 for lwx. */
#define DM4     $s0
#define D0      $t1
#define DP4     $a0
#define Q       $t2     /* output row r at the group's column */
#define QEND    $t3
#define DQ      $t4     /* output row start r + 1 minus r, less 64 */
#define QLAST   $t5     /* start of the output row after the last */
#define BUF     QLAST   /* the buffer, until QLAST is set */
/* Scratch. */
#define W0      $t6
#define W1      $t7
#define W2      $t8
#define W3      $t9
#define CTRL    W2      /* the control word's address, while waiting */
/* Pixel pairs of input row r carried from one group to the next: the columns x-2,x-1;
   x,x+1; x+2,x+3 of the group at x. */
#define H0      $at
#define H1      $v0
#define H2      $ra

/* One kernel row of the group at column x from three aligned words: pixel pairs
   H0 = columns x-2,x-1 (in W0); H1 = x,x+1 (W3); H2 = x+2,x+3 (W1); H3 = x+4,x+5 (W2). */
#define KERNEL_ROW(off, base, K0, K1, K2, K3) \
    lw      W0, ((off) - 4)(base);      \
    lw      W1, (off)(base);            \
    lw      W2, ((off) + 4)(base);      \
    KERNEL_ROW_SUMS(K0, K1, K2, K3)

/* The same with the words at P0 + DM4, D0, DP4 (input row r + 1). */
#define KERNEL_ROW_INDEXED(K0, K1, K2, K3) \
    lwx     W0, DM4(P0);                \
    lwx     W1, D0(P0);                 \
    lwx     W2, DP4(P0);                \
    KERNEL_ROW_SUMS(K0, K1, K2, K3)

#define KERNEL_ROW_SUMS(K0, K1, K2, K3) \
    preceu.ph.qbr W0, W0;               \
    preceu.ph.qbl W3, W1;               \
    preceu.ph.qbr W1, W1;               \
    preceu.ph.qbl W2, W2;               \
    dpa.w.ph $ac0, W0, K0;              \
    dpa.w.ph $ac0, W3, K1;              \
    dpa.w.ph $ac1, W3, K2;              \
    dpa.w.ph $ac1, W1, K3;              \
    dpa.w.ph $ac2, W3, K0;              \
    dpa.w.ph $ac2, W1, K1;              \
    dpa.w.ph $ac3, W1, K2;              \
    dpa.w.ph $ac3, W2, K3

/* The pairs of kernel row k from its three coefficients at args + 8 + 6k. */
#define PAIRS(k, K0, K1, K2, K3)        \
    lwl     K2, (FULLKERN_ARGS_COEF + 0 + 6 * (k))($a0);       \
    lwr     K2, (FULLKERN_ARGS_COEF + 3 + 6 * (k))($a0);      \
    lwl     K1, (FULLKERN_ARGS_COEF + 2 + 6 * (k))($a0);      \
    lwr     K1, (FULLKERN_ARGS_COEF + 5 + 6 * (k))($a0);      \
    srl     K0, K2, 16;                 \
    sll     K3, K1, 16

#include "fullkern_records.h"

    .set noreorder
    .set noat
    .set dspr2

    .section .text.zeph_begin, "ax", @progbits
    .globl zeph_run
    .globl zeph_begin
    .globl zeph_block
    .ent zeph_run
zeph_run:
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
    ori     CTRL, $zero, 0x8000
    PAIRS(0, C00, C01, C02, C03)
    PAIRS(1, C10, C11, C12, C13)
    PAIRS(2, C20, C21, C22, C23)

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
    lb      W3, 3(BUF)
    addu    P0, BUF, W0
    subu    D0, W1, W0
    addiu   D0, D0, 64
    addiu   DM4, D0, -4
    addiu   DP4, D0, 4
    addu    Q, BUF, W2
    subu    DQ, W3, W2
    /* The row after the last is even (OUTPUT_ROWS is even), so it starts at s2. */
    addiu   QLAST, Q, 64 * OUTPUT_ROWS
    addiu   QEND, Q, 48
row:
    lw      W0, -4(P0)
    lw      W1, 0(P0)
    preceu.ph.qbr H0, W0
    preceu.ph.qbl H1, W1
    preceu.ph.qbr H2, W1
group:
    mult    $ac0, $zero, $zero
    mult    $ac1, $zero, $zero
    mult    $ac2, $zero, $zero
    mult    $ac3, $zero, $zero
    /* Input row r: the carried pairs and x+4,x+5 from the new word; then the pairs
       move on by one group, which reads its word before any result is stored. */
    lw      W2, 4(P0)
    preceu.ph.qbl W3, W2
    dpa.w.ph $ac0, H0, C00
    dpa.w.ph $ac0, H1, C01
    dpa.w.ph $ac1, H1, C02
    dpa.w.ph $ac1, H2, C03
    dpa.w.ph $ac2, H1, C00
    dpa.w.ph $ac2, H2, C01
    dpa.w.ph $ac3, H2, C02
    dpa.w.ph $ac3, W3, C03
    move    H0, H2
    move    H1, W3
    preceu.ph.qbr H2, W2
    KERNEL_ROW_INDEXED(C10, C11, C12, C13)
    /* Input row r + 2 has row r's parity: two buffer rows on. */
    KERNEL_ROW(128, P0, C20, C21, C22, C23)

    mflo    W0, $ac0
    mflo    W1, $ac1
    mflo    W2, $ac2
    mflo    W3, $ac3
    mult    $ac0, K22, ODD
    mult    $ac1, K22, ODD
    mult    $ac2, K22, ODD
    mult    $ac3, K22, ODD
    madd    $ac0, W0, R8
    madd    $ac1, W1, R8
    madd    $ac2, W2, R8
    madd    $ac3, W3, R8
    extr_rs.w W0, $ac0, 0
    extr_rs.w W1, $ac1, 0
    extr_rs.w W2, $ac2, 0
    extr_rs.w W3, $ac3, 0
    precrq.ph.w W0, W0, W1
    precrq.ph.w W2, W2, W3
    precrqu_s.qb.ph W0, W0, W2
    sw      W0, 0(Q)
    addiu   Q, Q, 4
    bne     Q, QEND, group
    addiu   P0, P0, 4

    /* Next output row: its input row 0 is this row's row 1, its row 1 this row's
       row 2, so the step from one to the other becomes 128 less itself; the step
       between output rows alternates with the row's parity. */
    addu    P0, P0, D0
    addiu   P0, P0, -48
    subu    D0, $zero, D0
    addiu   D0, D0, 128
    addiu   DM4, D0, -4
    addiu   DP4, D0, 4
    addu    Q, Q, DQ
    addiu   Q, Q, 16
    subu    DQ, $zero, DQ
    bne     Q, QLAST, row
    addiu   QEND, Q, 48

    ori     CTRL, $zero, 0x8000
    b       poll
    sw      $zero, 0(CTRL)
    .end zeph_run
