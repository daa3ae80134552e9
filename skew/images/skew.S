/* Per-row resampling of one block of a row.
 *
 * Buffer as the host sends it:
 *   0     rounded pixel count (multiple of 32), big-endian
 *   4     source phase: the window start's offset past byte 1024
 *   5     destination phase: where the first result goes
 *   8     one phase byte per pixel: bits 0-4 select the coefficient lanes,
 *         bits 5-7 move the source pointer before the pixel is taken
 *   1024  source bytes
 * Results: one byte per pixel from the destination phase on,
 *   clamp((lane0*s[0] + lane1*s[1] + lane2*s[2] + lane3*s[3] + 16384) >> 15)
 * where s is the walked source pointer, 3 bytes before the pixel's base pointer.
 *
 * Per pixel: the phase byte; its advance moves the source pointer; its phase, put in
 * bits 3-7 of an index register whose other bits stay 0 (ins), picks the two lane
 * pairs of args (lwx); the 4-byte window (lwl / lwr) widens to two halfword pairs
 * (preceu) weighed by the lane pairs (dpa.w.ph) on an accumulator that starts at
 * 16384, so that extr_s.h by 8 leaves (sum + 16384) >> 8 saturated to 16 bits, whose
 * bits 14..7 precrqu_s.qb.ph takes as the byte clamped to 0..255.
 *
 * Stores are what the engine charges for, so results leave eight at a time from an
 * FPU register, always 8-byte aligned: the walk starts at buffer byte 0 with
 * "destination phase" dummy pixels whose phase bytes are the header's last bytes.
 * The count word is cleared first, so none of those header bytes carries an advance
 * (bytes 4-7 are the two phases, below 8, and zeros). The pixels go in chunks of 8
 * until the block's pixels, as its descriptor counts them, are made: the header's
 * count, rounded up to 32, would make up to 38 more that no one reads.
 *
 * The program runs its own control-word loop from zeph_begin and leaves for the
 * trailer's idle loop on the stop bit: it keeps its constants in registers across
 * blocks and saves no registers. */

#include "skew_records.h"
#include "zeph_asm.h"

#define CTRL    $s0     /* control word address */
#define K128    $s1     /* 128 * 128 is the accumulator's start */
#define L01     $s2     /* lanes 0 and 1 of phase 0; phase p's lie 8 p on */
#define L23     $s3     /* lanes 2 and 3 */
#define INDEX   $s4     /* 8 x phase; every other bit stays 0 */
#define BUF     $s5
#define P       $s6     /* the chunk's first phase byte */
#define PEND    $s7     /* the phase byte after the last chunk */
#define OUT     $t9     /* from a chunk's first phase byte to its results, less 8 */
#define SRC     $t8     /* the source pointer */
#define B       $t0
#define T       $t1
#define LA      $t2
#define LB      $t3
#define W       $t4
#define H       $t5
#define R0      $t6
#define R1      $t7
#define PAIR0   $a1
#define PAIR1   $a2
#define HI      $a3
#define LO      $v0

    ZEPH_ASM_MODE

    .text
/* Pixel k of the chunk into r. */
#define PIXEL(k, r)                                                 \
    lbu     B, k(P);                                                \
    srl     T, B, 5;                                                \
    addu    SRC, SRC, T;                                            \
    ins     INDEX, B, 3, 5;                                         \
    lwx     LA, INDEX(L01);                                         \
    lwx     LB, INDEX(L23);                                         \
    lwl     W, 0(SRC);                                              \
    lwr     W, 3(SRC);                                              \
    mult    $ac1, K128, K128;                                       \
    preceu.ph.qbl H, W;                                             \
    dpa.w.ph $ac1, H, LA;                                           \
    preceu.ph.qbr H, W;                                             \
    dpa.w.ph $ac1, H, LB;                                           \
    extr_s.h r, $ac1, 8

    ZEPH_OWN_LOOP_ENTRY
    addiu   L01, $a0, SKEW_ARGS_LANES
    addiu   L23, $a0, SKEW_ARGS_LANES + 4
    move    INDEX, $zero
    addiu   K128, $zero, 128
    ori     CTRL, $zero, 0x8000

    ZEPH_WAIT_FOR_BUFFER(poll, CTRL, W, T, BUF)

    lw      PEND, 16(CTRL)          /* the block's pixel count, from its descriptor */
    lbu     T, SKEW_BUFFER_SOURCE_PHASE(BUF)
    lbu     B, SKEW_BUFFER_DESTINATION_PHASE(BUF)
    sw      $zero, SKEW_BUFFER_COUNT(BUF)
    addiu   SRC, BUF, SKEW_BUFFER_SOURCE
    addu    SRC, SRC, T
    subu    P, BUF, B
    addiu   P, P, SKEW_BUFFER_HEADER_BYTES
    /* The results start at the buffer: the first phase byte's offset less the
     * chunk's 8 that P has moved on by the time they are stored. */
    addiu   OUT, B, -(SKEW_BUFFER_HEADER_BYTES + 8)
    /* Chunks of 8 until every pixel and the dummies before them are made. */
    addu    PEND, PEND, B
    addiu   PEND, PEND, 7
    srl     PEND, PEND, 3
    sll     PEND, PEND, 3
    addu    PEND, PEND, P
1:
    PIXEL(0, PAIR0)
    PIXEL(1, R1)
    append  PAIR0, R1, 16
    PIXEL(2, R0)
    PIXEL(3, R1)
    append  R0, R1, 16
    precrqu_s.qb.ph HI, PAIR0, R0
    PIXEL(4, PAIR1)
    PIXEL(5, R1)
    append  PAIR1, R1, 16
    PIXEL(6, R0)
    PIXEL(7, R1)
    append  R0, R1, 16
    precrqu_s.qb.ph LO, PAIR1, R0
    mtc1    LO, $f0
    mthc1   HI, $f0
    addiu   P, P, 8
    bne     P, PEND, 1b
    sdxc1   $f0, OUT(P)

    ZEPH_BUFFER_DONE(poll, CTRL)
    .end zeph_begin
