/* vscale: up to 8 output rows of 64 columns per data block.
 *
 * A batch record (tag 1) gives each output row the buffer row of its first tap and
 * its phase block of eight Q15 lanes. Every later data block (tag 2) holds a strip of
 * source rows 64 bytes apart; result column x of output row i is
 * clamp((sum of lane k * byte x of buffer row (offset i + k) + 16384) >> 15) and goes
 * to byte x of buffer row i. Every data block is worked as 8 output rows x 64 columns.
 *
 * The engine that runs the image charges a DSP instruction (dpa.w.ph, preceu,
 * precrq, extr_s.h, precrqu_s.qb.ph) five to ten plain ALU instructions' time and an
 * indirect jump a hash lookup, so the sums are plain MIPS32r2 integer work with no
 * call or computed jump in the loop: an output row's eight lanes are loaded into
 * registers once per block, and each aligned word of four columns of a tap's row is
 * split into its bytes (srl / ext / andi), weighed with mul and added into one sum
 * per column. Eight taps of bytes below 256 and Q15 lanes stay within 2^26, so the
 * 32-bit sums are exact. (sum + 16384) >> 15 is nearly always a byte already: one
 * test of the four sends them out of line to be clamped (a shift test and movn) only
 * when one is not, and the four bytes are packed with ins into one store.
 *
 * The taps run in registers' order, the first 4, 6 or all 8 of them by the args'
 * tap count (lanes at and beyond the count are 0), left by a branch, which the engine
 * charges little. An output row whose taps that run would pass the buffer's last row
 * reads the last rows that fit instead, its lanes moved along to match (from a zeroed
 * area in front of them), so nothing outside the buffer is read; within a span of 32
 * rows only zero lanes fall off.
 *
 * Results replace source rows that later output rows read, so they gather in
 * `results` and go to buffer rows 0 to 7 once all 8 output rows are made. The
 * program runs its own control-word loop, entered as zeph_run in place of the
 * runtime's, and saves no registers. */

#include "resample_records.h"
#include "zeph_asm.h"

#define OUTPUT_ROWS 8
/* Per output row: the byte distance from the buffer to its first source row, the
 * address its eight lanes are read from (halfwords), then 16 bytes that stay 0 and
 * the record's lanes: the lanes are read from up to 16 bytes before them when the
 * rows are moved along. */
#define SLOT_BYTES 48
#define SLOT_ROW 0
#define SLOT_LANE_BASE 4
#define SLOT_LANES 24

#define L0      $s0     /* the output row's lanes */
#define L1      $s1
#define L2      $s2
#define L3      $s3
#define L4      $s4
#define L5      $s5
#define L6      $s6
#define L7      $s7
#define A0      $t0     /* the sums of the word's four columns */
#define A1      $t1
#define A2      $t2
#define A3      $t3
#define W       $t4     /* a tap's word */
#define X       $t5
#define Y       $t6
#define SLOT    $t7
#define R       $v0     /* the packed result word */
#define CTRL    $v1
#define P       $a0     /* the word in the output row's first source row */
#define Q       $a1     /* where its result goes */
#define PEND    $a2
#define BUF     $a3
#define SKIP4   $t8     /* not 0: taps 4 to 7 never run (up to 4 taps) */
#define SKIP6   $t9     /* not 0: taps 6 and 7 never run (up to 6 taps) */
#define LASTROW $fp     /* the last first row whose taps that run fit the buffer */

    ZEPH_ASM_MODE

    .text
/* Tap k of the word's four columns: its row's word split into bytes, each weighed
 * by lane L into its column's sum. */
#define TAP(k, L)                                                   \
    LOAD_TAP(k);                                                    \
    WEIGH(L)
#define LOAD_TAP(k) lw W, RESAMPLE_ROW_BYTES * (k)(P)
#define WEIGH(L)                                                    \
    srl     X, W, 24;                                               \
    mul     X, X, L;                                                \
    addu    A0, A0, X;                                              \
    ext     X, W, 16, 8;                                            \
    mul     X, X, L;                                                \
    addu    A1, A1, X;                                              \
    ext     X, W, 8, 8;                                             \
    mul     X, X, L;                                                \
    addu    A2, A2, X;                                              \
    andi    X, W, 255;                                              \
    mul     X, X, L;                                                \
    addu    A3, A3, X
/* Column result A clamped to 0..255 in its low byte (0x..00 below 0, 0x..ff above
 * 255). */
#define CLAMP(A)                                                    \
    sra     X, A, 31;                                               \
    xori    X, X, 255;                                              \
    srl     Y, A, 8;            /* 0 when A is already a byte */    \
    movn    A, X, Y

    ZEPH_RUN_ENTRY
    /* The taps that run: 4, 6 or 8 (a count the host never sends, below 1, runs 8). */
    lw      X, RESAMPLE_ARGS_TAP_COUNT($a0)
    addiu   X, X, -1
    sltiu   SKIP4, X, 4
    sltiu   SKIP6, X, 6
    addu    LASTROW, SKIP4, SKIP6
    sll     LASTROW, LASTROW, 1
    addiu   LASTROW, LASTROW, RESAMPLE_BUFFER_ROWS - 8
    ori     CTRL, $zero, 0x8000
    ZEPH_WAIT_FOR_BUFFER(poll, CTRL, W, X, BUF)
    lw      X, 4(CTRL)              /* the block's tag: 1 for a record */
    addiu   X, X, -1
    beqz    X, take_record
    addiu   SLOT, $zero, %lo(slots)
    addiu   Q, $zero, %lo(results)

output_row:
    lw      P, SLOT_ROW(SLOT)
    lw      X, SLOT_LANE_BASE(SLOT)
    lh      L0, 0(X)
    lh      L1, 2(X)
    lh      L2, 4(X)
    lh      L3, 6(X)
    lh      L4, 8(X)
    lh      L5, 10(X)
    lh      L6, 12(X)
    lh      L7, 14(X)
    addu    P, BUF, P
    addiu   PEND, P, RESAMPLE_ROW_BYTES
word:
    lw      W, 0(P)
    srl     A0, W, 24
    mul     A0, A0, L0
    ext     A1, W, 16, 8
    mul     A1, A1, L0
    ext     A2, W, 8, 8
    mul     A2, A2, L0
    andi    A3, W, 255
    mul     A3, A3, L0
    TAP(1, L1)
    TAP(2, L2)
    TAP(3, L3)
    /* The next tap's row may be the one after the buffer's last: still memory. */
    bnez    SKIP4, sums_done
    LOAD_TAP(4)
    WEIGH(L4)
    TAP(5, L5)
    bnez    SKIP6, sums_done
    LOAD_TAP(6)
    WEIGH(L6)
    TAP(7, L7)
sums_done:
    addiu   A0, A0, 16384
    addiu   A1, A1, 16384
    addiu   A2, A2, 16384
    addiu   A3, A3, 16384
    sra     A0, A0, 15
    sra     A1, A1, 15
    sra     A2, A2, 15
    sra     A3, A3, 15
    /* Nearly always all four are bytes already; else they are clamped out of line. */
    or      X, A0, A1
    or      Y, A2, A3
    or      X, X, Y
    srl     X, X, 8
    bnez    X, clamp
pack:
    sll     R, A0, 24
    ins     R, A1, 16, 8
    ins     R, A2, 8, 8
    ins     R, A3, 0, 8
    sw      R, 0(Q)
    addiu   P, P, 4
    bne     P, PEND, word
    addiu   Q, Q, 4
    addiu   X, $zero, %lo(slots) + (OUTPUT_ROWS - 1) * SLOT_BYTES
    bne     SLOT, X, output_row
    addiu   SLOT, SLOT, SLOT_BYTES

    /* All 8 output rows are made: to buffer rows 0 to 7. */
    addiu   Q, $zero, %lo(results)
    addiu   PEND, BUF, OUTPUT_ROWS * RESAMPLE_ROW_BYTES
1:
    ldc1    $f0, 0(Q)
    ldc1    $f2, 8(Q)
    addiu   Q, Q, 16
    sdc1    $f0, 0(BUF)
    addiu   BUF, BUF, 16
    bne     BUF, PEND, 1b
    sdc1    $f2, 8 - 16(BUF)
done:
    ZEPH_BUFFER_DONE(poll, CTRL)

clamp:
    CLAMP(A0)
    CLAMP(A1)
    CLAMP(A2)
    sra     X, A3, 31
    xori    X, X, 255
    srl     Y, A3, 8
    b       pack
    movn    A3, X, Y

/* A record: per output row its first source row and lanes. A first row past the
 * last whose taps that run fit (LASTROW, counted up to 32) becomes that row, and the
 * lanes are read that many halfwords before the record's, from the zeroed area. */
#define OFFSET  $t0
#define SHIFT   $t1
#define T       $t2
#define K       $t3
#define FROM    $t4     /* the output row's offset byte */
#define RECEND  $t5
#define PHASE   $t6     /* its phase block */
take_record:
    addiu   RECEND, BUF, RESAMPLE_BATCH_OFFSETS + OUTPUT_ROWS
    addiu   FROM, BUF, RESAMPLE_BATCH_OFFSETS
    addiu   PHASE, BUF, RESAMPLE_BATCH_SLOTS
2:
    lbu     OFFSET, 0(FROM)
    addiu   K, $zero, RESAMPLE_BUFFER_ROWS
    sltu    T, K, OFFSET
    movn    OFFSET, K, T            /* at most 32 */
    subu    SHIFT, OFFSET, LASTROW
    slti    T, SHIFT, 0
    movn    SHIFT, $zero, T         /* rows past the last first row that fits */
    subu    OFFSET, OFFSET, SHIFT
    sll     OFFSET, OFFSET, 6
    sw      OFFSET, SLOT_ROW(SLOT)
    sll     SHIFT, SHIFT, 1
    subu    T, SLOT, SHIFT
    addiu   T, T, SLOT_LANES
    sw      T, SLOT_LANE_BASE(SLOT)
    ldc1    $f0, 0(PHASE)
    ldc1    $f2, 8(PHASE)
    sdc1    $f0, SLOT_LANES(SLOT)
    sdc1    $f2, SLOT_LANES + 8(SLOT)
    addiu   PHASE, PHASE, RESAMPLE_PHASE_BLOCK_BYTES
    addiu   FROM, FROM, 1
    bne     FROM, RECEND, 2b
    addiu   SLOT, SLOT, SLOT_BYTES
    b       done
    nop
    .end zeph_run

    .section .bss
    .align 3
slots:
    .space OUTPUT_ROWS * SLOT_BYTES
results:
    .space OUTPUT_ROWS * RESAMPLE_ROW_BYTES
