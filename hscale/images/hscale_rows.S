/* hscale's data blocks: 32 rows x 16 columns each, one column at a time.
 *
 * The engine that runs the image charges a DSP instruction (dpa.w.ph, preceu,
 * extr_s.h, precrqu_s.qb.ph) five to ten plain ALU instructions' time, an unaligned
 * load (lwl / lwr) about two aligned ones, and an indirect jump a hash lookup. So a
 * sum is plain MIPS32r2 integer work on aligned loads: a column reads two aligned
 * words of a row (one when its taps fit the first), or three shifted together
 * (sllv / srlv / or) when its taps start too late in the first to fit two (hscale.c
 * chooses and places the lanes; the branches that choose cost little), takes
 * each byte out with srl / ext, weighs it by its lane with mul and adds the products
 * in two chains. Eight taps of bytes below 256 and Q15 lanes stay within 2^26, so the
 * 32-bit sum is exact. (sum + 16384) >> 15 is nearly always a byte already: one test
 * of two rows' results sends them out of line to be clamped (a shift test and movn)
 * only when either is not; only the low byte is stored.
 *
 * A column's lanes stay in registers for all 32 rows. Its results cannot go to the
 * rows yet, since later columns read the bytes they replace: they gather in
 * `results` (16 bytes a row) and go to the rows' first 16 bytes when every column is
 * done, as doublewords.
 *
 * The program runs its own control-word loop, entered as zeph_run in place of the
 * runtime's, and leaves for the trailer's idle loop on the stop bit: it keeps no
 * state in registers across blocks and saves no registers. No loop has a call or a
 * computed jump.
 */
#include "hscale_columns.h"
#include "zeph_asm.h"

#define L0      $s0     /* a column's lanes, one per tap */
#define L1      $s1
#define L2      $s2
#define L3      $s3
#define L4      $s4
#define L5      $s5
#define L6      $s6
#define L7      $s7
#define LEFT    $t6     /* three-word windows: the shifts that make two of them; */
#define RIGHT   $t7     /* two-word ones: 0 and 32, or 0 and 0 to skip the second */
#define P       $a0     /* the column's window in the row at hand */
#define Q       $a1     /* the column's result for that row */
#define PEND    $a2     /* P past the last row */
#define W0      $v0     /* the window's words */
#define W1      $v1
#define W2      $a3
#define A       $t0     /* the two chains of products */
#define B       $t1
#define T1      $t2
#define T2      $t3
#define R0      $t8     /* the two rows' results, before the clamp */
#define R1      $t9
#define BUF     $t4
#define COL     $t5     /* the column's entry in hscale_columns */
#define ARGS    $fp
#define CTRL    T1      /* control word address, only while waiting */

    ZEPH_ASM_MODE

    .text
/* Byte n (0 the top) of window word W weighed by lane L into chain S. */
#define TAP(W, n, L, S, T)                                          \
    ext     T, W, 24 - 8 * (n), 8;                                  \
    mul     T, T, L;                                                \
    addu    S, S, T
/* The taps of window word W0 start the two chains; those of W1 go on. */
#define FIRST_TAPS                                                  \
    srl     A, W0, 24;                                              \
    mul     A, A, L0;                                               \
    ext     B, W0, 16, 8;                                           \
    mul     B, B, L1
#define SECOND_WORD_TAPS                                            \
    TAP(W1, 0, L4, A, T1);                                          \
    TAP(W1, 1, L5, B, T2);                                          \
    TAP(W1, 2, L6, A, T1);                                          \
    TAP(W1, 3, L7, B, W1)
/* The chains' sum rounded into R. */
#define ROUND(R)                                                    \
    addu    R, A, B;                                                \
    addiu   R, R, 16384;                                            \
    sra     R, R, 15
/* R clamped to 0..255 in its low byte (0x..00 below 0, 0x..ff above 255). */
#define CLAMP(R)                                                    \
    sra     T1, R, 31;                                              \
    xori    T1, T1, 255;                                            \
    srl     T2, R, 8;           /* 0 when R is already a byte */    \
    movn    R, T1, T2
/* Two rows' results: to the results area when both are bytes, which is nearly
 * always; else to `clamp` first, which comes back to `back`. */
#define STORE_TWO(clamp, back)                                      \
    or      T1, R0, R1;                                             \
    srl     T1, T1, 8;                                              \
    bnez    T1, clamp;                                              \
    nop;                                                            \
back:;                                                              \
    sb      R0, 0(Q);                                               \
    sb      R1, HSCALE_COLUMNS(Q)
/* One row's result from a window of two words; the second is skipped when its lanes
 * are all 0 (RIGHT is then 0). */
#define NARROW_ROW(r)                                               \
    lw      W0, RESAMPLE_ROW_BYTES * (r)(P);                        \
    FIRST_TAPS;                                                     \
    TAP(W0, 2, L2, A, T1);                                          \
    TAP(W0, 3, L3, B, W0);                                          \
    beqz    RIGHT, 1f;                                              \
    lw      W1, RESAMPLE_ROW_BYTES * (r) + 4(P);                    \
    SECOND_WORD_TAPS;                                               \
1:;                                                                 \
    ROUND(R ## r)
/* The same from three words shifted into two. */
#define WIDE_ROW(r)                                                 \
    lw      W0, RESAMPLE_ROW_BYTES * (r)(P);                        \
    lw      W1, RESAMPLE_ROW_BYTES * (r) + 4(P);                    \
    lw      W2, RESAMPLE_ROW_BYTES * (r) + 8(P);                    \
    sllv    W0, W0, LEFT;                                           \
    srlv    T1, W1, RIGHT;                                          \
    or      W0, W0, T1;                                             \
    sllv    W1, W1, LEFT;                                           \
    srlv    W2, W2, RIGHT;                                          \
    or      W1, W1, W2;                                             \
    FIRST_TAPS;                                                     \
    TAP(W0, 2, L2, A, T1);                                          \
    TAP(W0, 3, L3, B, W0);                                          \
    SECOND_WORD_TAPS;                                               \
    ROUND(R ## r)

/* A column's 32 rows, two at a time by ROW. */
#define TWO_ROWS_LOOP(loop, ROW, clamp, back)                       \
loop:;                                                              \
    ROW(0);                                                         \
    ROW(1);                                                         \
    STORE_TWO(clamp, back);                                         \
    addiu   P, P, 2 * RESAMPLE_ROW_BYTES;                           \
    bne     P, PEND, loop;                                          \
    addiu   Q, Q, 2 * HSCALE_COLUMNS

    ZEPH_RUN_ENTRY
    move    ARGS, $a0
    ori     CTRL, $zero, 0x8000

    ZEPH_WAIT_FOR_BUFFER(poll, CTRL, W0, T2, BUF)
    lw      T2, 4(CTRL)             /* the block's tag: 1 for a record */
    addiu   T2, T2, -1
    bnez    T2, rows
    addiu   COL, $zero, %lo(hscale_columns)
    move    $a0, BUF
    jal     hscale_take_record
    move    $a1, ARGS
    b       done
    nop

rows:
    addiu   Q, $zero, %lo(results)
column:
    lw      P, HSCALE_COLUMN_START(COL)
    lw      LEFT, HSCALE_COLUMN_LEFT(COL)
    lw      RIGHT, HSCALE_COLUMN_RIGHT(COL)
    lw      L0, HSCALE_COLUMN_LANES(COL)
    lw      L1, HSCALE_COLUMN_LANES + 4(COL)
    lw      L2, HSCALE_COLUMN_LANES + 8(COL)
    lw      L3, HSCALE_COLUMN_LANES + 12(COL)
    lw      L4, HSCALE_COLUMN_LANES + 16(COL)
    lw      L5, HSCALE_COLUMN_LANES + 20(COL)
    lw      L6, HSCALE_COLUMN_LANES + 24(COL)
    lw      L7, HSCALE_COLUMN_LANES + 28(COL)
    addu    P, BUF, P
    beqz    LEFT, narrow
    addiu   PEND, P, RESAMPLE_BUFFER_ROWS * RESAMPLE_ROW_BYTES
    TWO_ROWS_LOOP(wide, WIDE_ROW, wide_clamp, wide_store)
    b       column_done
    nop
    TWO_ROWS_LOOP(narrow, NARROW_ROW, narrow_clamp, narrow_store)
column_done:
    /* Q is a whole results area on: back to the next column's first row. */
    addiu   COL, COL, HSCALE_COLUMN_BYTES
    addiu   T1, $zero, %lo(hscale_columns) + HSCALE_COLUMNS * HSCALE_COLUMN_BYTES
    bne     COL, T1, column
    addiu   Q, Q, 1 - RESAMPLE_BUFFER_ROWS * HSCALE_COLUMNS

    /* Every column is done: the results to the rows' first 16 bytes. */
    addiu   Q, $zero, %lo(results)
    move    P, BUF
    addiu   PEND, BUF, RESAMPLE_BUFFER_ROWS * RESAMPLE_ROW_BYTES
1:
    ldc1    $f0, 0(Q)
    ldc1    $f2, 8(Q)
    addiu   Q, Q, HSCALE_COLUMNS
    sdc1    $f0, 0(P)
    addiu   P, P, RESAMPLE_ROW_BYTES
    bne     P, PEND, 1b
    sdc1    $f2, 8 - RESAMPLE_ROW_BYTES(P)

done:
    ori     CTRL, $zero, 0x8000
    ZEPH_BUFFER_DONE(poll, CTRL)

wide_clamp:
    CLAMP(R0)
    CLAMP(R1)
    b       wide_store
    nop
narrow_clamp:
    CLAMP(R0)
    CLAMP(R1)
    b       narrow_store
    nop
    .end zeph_run

    .section .bss
    .align 3
results:
    .space RESAMPLE_BUFFER_ROWS * HSCALE_COLUMNS
