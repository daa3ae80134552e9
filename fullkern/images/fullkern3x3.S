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
 * clamp(t + offset, 0, 255).
 *
 * The sums are plain 32-bit mul and addu: a coefficient is at most 2^15 in
 * magnitude and a pixel at most 255, so nine products stay below 2^27 and no wider
 * accumulator is needed. The engine runs mul and addu inline in well under half the
 * time per product that a dot-product step on halfword pairs (dpa.w.ph, a helper
 * call) takes for two, and the pixels come out of a row's words with srl, ext and
 * andi rather than the unpacking helpers. Four outputs are built at once, at columns
 * x ... x+3; each kernel row reads one new word (columns x+4 ... x+7) and carries
 * two values to the next group: that word, and column x+3 of the word before.
 *
 * The scaling stays in the DSP accumulators: with
 *     y = v * (recip << 8) + (2 * offset + 1) << 22,
 * whose bits 30..23 are t + offset, extr_s.h takes y >> 16 saturated to a halfword,
 * ins pairs two of them and precrqu_s.qb.ph clamps and packs four bytes into one word
 * for a single store. On the engine extr_s.h costs less than extr_rs.w, and ins
 * (inline) less than a precision reduction; a plain clamp and pack would not fit the
 * image's code words.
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
/* Coefficients: kernel row k's left, middle and right column. */
#define A0      $v1
#define B0      $a1
#define C0      $a2
#define A1      $a3
#define B1      $s4
#define C1      $s5
#define A2      $s6
#define B2      $s7
#define C2      $k0
/* Per block. */
#define P0      $t0     /* input row r at the group's column */
#define P1      $s0     /* input row r + 1 at the group's column */
#define Q       $t2     /* output row r at the group's column */
#define QEND    $t3
#define DQ      $t4     /* output row start r + 1 minus r, less 64 */
#define QLAST   $t5     /* start of the output row after the last */
#define BUF     QLAST   /* the buffer, until QLAST is set */
/* Carried from one group to the next, per kernel row: the word at the group's
   column and the pixel before that column. */
#define CUR0    $k1
#define CUR1    $gp
#define CUR2    $fp
#define PM0     $ra
#define PM1     $at
#define PM2     $v0
/* The four sums, at columns x ... x+3. */
#define O0      $t6
#define O1      $t7
#define O2      $t8
#define O3      $t9
/* Scratch. */
#define PX      $t1     /* the pixel in hand */
#define PR      $a0     /* a product (the argument record's address until set-up ends) */
#define CTRL    PX      /* the control word's address, while waiting */
#define W0      O0
#define W1      O1
#define W2      O2
#define W3      O3

/* Kernel row k of the group at column x: the carried pixel x-1 (PM) and word x
   (CUR), and the new word x+4 from NEW_WORD, which replaces CUR. Each pixel meets
   the left coefficient for the output to its right, the middle one for its own
   column and the right one for the output to its left. FIRST is mul for the first
   kernel row, which starts the four sums, and ACC for the others. */
#define FIRST(o, k, p)  mul o, k, p
#define ACC(o, k, p)    mul PR, k, p; addu o, o, PR
#define KERNEL_ROW(START, A, B, C, PM, CUR, NEW_WORD) \
    START(O0, A, PM);                   \
    srl     PX, CUR, 24;                \
    ACC(O0, B, PX);                     \
    START(O1, A, PX);                   \
    ext     PX, CUR, 16, 8;             \
    ACC(O0, C, PX);                     \
    ACC(O1, B, PX);                     \
    START(O2, A, PX);                   \
    ext     PX, CUR, 8, 8;              \
    ACC(O1, C, PX);                     \
    ACC(O2, B, PX);                     \
    START(O3, A, PX);                   \
    andi    PM, CUR, 255;               \
    ACC(O2, C, PM);                     \
    ACC(O3, B, PM);                     \
    NEW_WORD;                           \
    srl     PX, CUR, 24;                \
    ACC(O3, C, PX)

/* Input row r + 2 has row r's parity: two buffer rows on. */
#define NEW_WORD0 lw CUR0, 4(P0)
#define NEW_WORD1 lw CUR1, 4(P1)
#define NEW_WORD2 lw CUR2, 128 + 4(P0)

#define COEF(k)  (FULLKERN_ARGS_COEF + 2 * (k))($a0)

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
    lh      A0, COEF(0)
    lh      B0, COEF(1)
    lh      C0, COEF(2)
    lh      A1, COEF(3)
    lh      B1, COEF(4)
    lh      C1, COEF(5)
    lh      A2, COEF(6)
    lh      B2, COEF(7)
    lh      C2, COEF(8)
    ori     CTRL, $zero, 0x8000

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
    addu    P1, BUF, W1
    addiu   P1, P1, 64
    addu    Q, BUF, W2
    subu    DQ, W3, W2
    /* The row after the last is even (OUTPUT_ROWS is even), so it starts at s2. */
    addiu   QLAST, Q, 64 * OUTPUT_ROWS
row:
    addiu   QEND, Q, 48
    lbu     PM0, -1(P0)
    lw      CUR0, 0(P0)
    lbu     PM1, -1(P1)
    lw      CUR1, 0(P1)
    lbu     PM2, 127(P0)
    lw      CUR2, 128(P0)
group:
    KERNEL_ROW(FIRST, A0, B0, C0, PM0, CUR0, NEW_WORD0)
    KERNEL_ROW(ACC, A1, B1, C1, PM1, CUR1, NEW_WORD1)
    KERNEL_ROW(ACC, A2, B2, C2, PM2, CUR2, NEW_WORD2)

    mult    $ac0, K22, ODD
    mult    $ac1, K22, ODD
    mult    $ac2, K22, ODD
    mult    $ac3, K22, ODD
    madd    $ac0, O0, R8
    madd    $ac1, O1, R8
    madd    $ac2, O2, R8
    madd    $ac3, O3, R8
    extr_s.h O0, $ac0, 16
    extr_s.h O1, $ac1, 16
    extr_s.h O2, $ac2, 16
    extr_s.h O3, $ac3, 16
    ins     O1, O0, 16, 16
    ins     O3, O2, 16, 16
    precrqu_s.qb.ph O0, O1, O3
    sw      O0, 0(Q)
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
    addu    Q, Q, DQ
    addiu   Q, Q, 16
    bne     Q, QLAST, row
    subu    DQ, $zero, DQ

    ori     CTRL, $zero, 0x8000
    b       poll
    sw      $zero, 0(CTRL)
    .end zeph_run
