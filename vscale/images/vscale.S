/* vscale: up to 8 output rows of 64 columns per data block.
 *
 * A batch record (tag 1) gives each output row the buffer row of its first tap and
 * its phase block of eight Q15 lanes. Every later data block (tag 2) holds a strip of
 * source rows 64 bytes apart; result column x of output row i is
 * clamp((sum of lane k * byte x of buffer row (offset i + k) + 16384) >> 15) and goes
 * to byte x of buffer row i. Every data block is worked as 8 output rows x 64 columns.
 *
 * A result word is four neighbouring columns of one output row, summed in the four
 * DSP accumulators two taps at a time: the two source rows' words are interleaved
 * byte by byte (precrq.qb.ph / precr.qb.ph), so that preceu.ph.qbla / qbra give each
 * column's pair of pixels as halfwords, which one dpa.w.ph weighs by the record's
 * lane pair as it stands. The accumulators start at 16384, so extr_s.h by 8 leaves
 * (sum + 16384) >> 8 saturated to 16 bits, whose bits 14..7 precrqu_s.qb.ph takes as
 * the byte clamped to 0..255: (sum + 16384) >> 15, clamped. An odd tap count's last
 * pair weighs the row after its last tap by a zero lane.
 *
 * Results replace source rows that later output rows read, so all 8 output rows of an
 * 8-column group are made before any is stored: they wait in $f0-$f14, two words each,
 * one doubleword store per row. The program uses only registers the runtime does not
 * keep, so it saves none; it fits 224 code words with the runtime. */

#include "resample_records.h"
#include "zeph_asm.h"

#define OUTPUT_ROWS 8
/* Tap pairs the unrolled sum holds, and the bytes of code each takes. */
#define PAIRS 4
#define PAIR_BYTES 52
/* Per output row, 64 bytes apart so that a result's buffer address picks its slot by
 * bits 6 to 10 (buffers are 2048-byte aligned): the distance from the result's place
 * to the source row of the first pair that runs, then four lane pairs (the first lane
 * in the top half), those that run at the end. */
#define SLOT_BYTES 64
#define SLOT_LANES 4

#define COL     $a0     /* the group's first column in buffer row 0 */
#define COLEND  $a1
#define AT      $a2     /* where the result word goes */
#define RET     $a3     /* zeph_block's return address */
#define K128    $v1     /* 128 * 128 is the accumulators' start */
#define ENTRY   $t9     /* the first pair to run */
#define SLOT    $t0     /* 64 x output row: its slot's offset */
#define P       $t1     /* source row of the first pair */
#define W0      $t2
#define W1      $t3
#define LANES   $t4
#define X       $t5
#define Y       $t6
#define H       $t7

    ZEPH_ASM_MODE

    .text
/* Two taps, k and k + 1, of four columns: rows 2 n and 2 n + 1 from P. */
#define PAIR(n)                                                     \
    lw      W0, 2 * RESAMPLE_ROW_BYTES * (n)(P);                    \
    lw      W1, 2 * RESAMPLE_ROW_BYTES * (n) + RESAMPLE_ROW_BYTES(P); \
    lw      LANES, %lo(slots) + SLOT_LANES + 4 * (n)(SLOT);           \
    precrq.qb.ph X, W0, W1;     /* k0 k2 l0 l2: columns 0, 2 */     \
    precr.qb.ph Y, W0, W1;      /* k1 k3 l1 l3: columns 1, 3 */     \
    preceu.ph.qbla H, X;                                            \
    dpa.w.ph $ac0, H, LANES;                                        \
    preceu.ph.qbra H, X;                                            \
    dpa.w.ph $ac2, H, LANES;                                        \
    preceu.ph.qbla H, Y;                                            \
    dpa.w.ph $ac1, H, LANES;                                        \
    preceu.ph.qbra H, Y;                                            \
    dpa.w.ph $ac3, H, LANES

/* The result word at AT into $v0, and AT moved on to the next output row. The slot is picked by AT's bits 6 to 10 (buffers
 * are 2048-byte aligned and the slots lie below 0x8000, so one load reaches them). */
    .ent vscale_word
vscale_word:
    andi    SLOT, AT, (OUTPUT_ROWS - 1) * SLOT_BYTES
    lw      P, %lo(slots)(SLOT)
    mult    $ac0, K128, K128
    mult    $ac1, K128, K128
    mult    $ac2, K128, K128
    mult    $ac3, K128, K128
    jr      ENTRY
    addu    P, AT, P
    PAIR(0)
    PAIR(1)
    PAIR(2)
    PAIR(3)
pairs_end:
    extr_s.h W0, $ac0, 8
    extr_s.h W1, $ac1, 8
    extr_s.h X, $ac2, 8
    extr_s.h Y, $ac3, 8
    append  W0, W1, 16
    append  X, Y, 16
    precrqu_s.qb.ph $v0, W0, X
    jr      $ra
    addiu   AT, AT, RESAMPLE_ROW_BYTES
    .end vscale_word

/* Each call's result is moved to its FPU register in the delay slot of the next:
 * row r's word at byte 0 of the group goes to the top half of $f<2r>, at byte 4 to
 * the bottom half. */
#define STORE(r, fr) sdc1 $f ## fr, RESAMPLE_ROW_BYTES * (r)(COL)

    .globl zeph_block
    .ent zeph_block
zeph_block:
    lw      $t0, 0($a1)
    addiu   $t1, $zero, 1
    beq     $t0, $t1, take_record   /* a record: it returns for us */
    lw      ENTRY, %lo(entry)($zero)
    move    RET, $ra
    addiu   K128, $zero, 128
    addiu   COLEND, COL, RESAMPLE_ROW_BYTES
1:
    jal     vscale_word
    move    AT, COL
    jal     vscale_word
    mthc1   $v0, $f0
    jal     vscale_word
    mthc1   $v0, $f2
    jal     vscale_word
    mthc1   $v0, $f4
    jal     vscale_word
    mthc1   $v0, $f6
    jal     vscale_word
    mthc1   $v0, $f8
    jal     vscale_word
    mthc1   $v0, $f10
    jal     vscale_word
    mthc1   $v0, $f12
    mthc1   $v0, $f14
    jal     vscale_word
    addiu   AT, COL, 4
    jal     vscale_word
    mtc1    $v0, $f0
    jal     vscale_word
    mtc1    $v0, $f2
    jal     vscale_word
    mtc1    $v0, $f4
    jal     vscale_word
    mtc1    $v0, $f6
    jal     vscale_word
    mtc1    $v0, $f8
    jal     vscale_word
    mtc1    $v0, $f10
    jal     vscale_word
    mtc1    $v0, $f12
    mtc1    $v0, $f14
    STORE(0, 0)
    STORE(1, 2)
    STORE(2, 4)
    STORE(3, 6)
    STORE(4, 8)
    STORE(5, 10)
    STORE(6, 12)
    STORE(7, 14)
    addiu   COL, COL, 8
    bne     COL, COLEND, 1b
    nop
    jr      RET
    nop
    .end zeph_block

/* A record: per output row its slot. An output row whose taps would run past the
 * buffer's last row reads the last window that fits instead, so nothing past the
 * buffer's 32 rows is read but the row after them, weighed by a zero lane. Only a
 * record whose span exceeds the buffer has such output rows, and what they receive is
 * then arbitrary. A tap count the host never sends, below 1, counts as 8, and one
 * above 8 runs its first 8 taps. The lane pairs that run end the slot's four; the
 * words before them are copied from before the phase block and never read. */
#define TAPS    $t0
#define LAST    $t1     /* the last first row that fits */
#define NPAIRS  $t2
#define BACK    $t3     /* 2 x skipped pairs + g, in rows */
#define FROM    $t4     /* the lane pairs to copy */
#define TO      $t5     /* the slot */
#define OFFSET  $t6
#define T       $t7
#define RECEND  $t8
    .ent take_record
take_record:
    lw      TAPS, RESAMPLE_ARGS_TAP_COUNT($a2)
    addiu   T, TAPS, -1
    sltiu   T, T, 8
    addiu   LAST, $zero, 8
    movz    TAPS, LAST, T
    addiu   LAST, $zero, RESAMPLE_BUFFER_ROWS
    subu    LAST, LAST, TAPS
    addiu   NPAIRS, TAPS, 1
    srl     NPAIRS, NPAIRS, 1
    addiu   T, $zero, PAIR_BYTES
    mul     T, T, NPAIRS
    addiu   ENTRY, $zero, %lo(pairs_end)
    subu    ENTRY, ENTRY, T
    sw      ENTRY, %lo(entry)($zero)
    sll     BACK, NPAIRS, 1
    subu    BACK, $zero, BACK
    addiu   BACK, BACK, 2 * PAIRS
    sll     FROM, NPAIRS, 2
    addu    FROM, FROM, $a0
    addiu   FROM, FROM, RESAMPLE_BATCH_SLOTS - 4 * PAIRS
    addiu   TO, $zero, %lo(slots)
    addiu   RECEND, $a0, OUTPUT_ROWS
1:
    lbu     OFFSET, RESAMPLE_BATCH_OFFSETS($a0)
    sltu    T, LAST, OFFSET
    movn    OFFSET, LAST, T
    subu    OFFSET, OFFSET, BACK
    sll     OFFSET, OFFSET, 6
    sw      OFFSET, 0(TO)
    lw      T, 0(FROM)
    sw      T, SLOT_LANES(TO)
    lw      T, 4(FROM)
    sw      T, SLOT_LANES + 4(TO)
    lw      T, 8(FROM)
    sw      T, SLOT_LANES + 8(TO)
    lw      T, 12(FROM)
    sw      T, SLOT_LANES + 12(TO)
    addiu   BACK, BACK, 1
    addiu   FROM, FROM, RESAMPLE_PHASE_BLOCK_BYTES
    addiu   $a0, $a0, 1
    bne     $a0, RECEND, 1b
    addiu   TO, TO, SLOT_BYTES
    jr      $ra
    nop
    .end take_record

    .section .bss
    .align 3
slots:
    .space OUTPUT_ROWS * SLOT_BYTES
entry:
    .space 4
