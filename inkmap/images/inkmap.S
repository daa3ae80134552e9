/* Lab to CMYK by trilinear interpolation in a 33-point cube.
 *
 * Each block holds 28 pair records of 72 bytes: the raw L, a, b bytes of two pixels,
 * then for each of the eight cell corners the corner's four-byte cube entry for the
 * first and for the second pixel. Result: one 8-byte word per pair at 8 * p, C M Y K
 * of the first pixel then of the second.
 *
 * Weights: with fL, fa, fb the low three bits of L, a, b, a corner weighs the product
 * over the axes of (8 - f) at the lower grid point or f at the upper one; each channel
 * is (sum of entry byte * weight + 256) >> 9.
 *
 * All eight corners go into two 64-bit accumulators at once, with no step per axis:
 * a corner's weight is the product of its three (at most 512, all eight summing to
 * 512), and its entry splits with one mask into C at bit 24 and K at bit 0, and, turned
 * by 16 bits, into Y at 24 and M at 0. maddu adds entry times weight into $ac1 (C, K)
 * and $ac2 (Y, M): a lane's sum stays below 255 * 512 < 2^17, so the low lane never
 * reaches bit 24 and the high one fits the accumulator's 64 bits. Each accumulator
 * starts at 256 in both lanes (256 at bit 0 of the low word, 1 in the high word), so
 * every channel's result is 8 bits of a word: bits 9-16 of the low word, bits 1-8 of
 * the high one, taken with ext and packed with sll and or, C the high byte. The engine
 * runs madd into an accumulator inline (about 1.5 ns in a chain) where the DSP's byte
 * by halfword multiplies and paired saturating arithmetic are helper calls of 1.5-3 ns
 * each, and under 1 ns for mul and 0.2 ns for a shift, an and or an add.
 *
 * Loads cost about 1 ns each: a pair's record comes in as nine doubleword loads
 * into FPU registers (each corner's entries of both pixels are one doubleword) and
 * each pixel takes its half with mfhc1 (the first) or mfc1 (the second). Both pixels
 * of a pair leave in one doubleword store; pair p's results land at 8 p, below every
 * record not yet read (pair 0's over its own L, a, b bytes, read by then).
 *
 * The program runs its own control-word loop from zeph_begin and leaves for the
 * trailer's idle loop on the stop bit: it keeps its constants in registers across
 * blocks and saves no registers. */

#include "inkmap_records.h"
#include "zeph_asm.h"

#define CTRL    $s0     /* control word address */
#define K8      $s1     /* 8 */
#define MASK    $s2     /* 0xff0000ff: the outer bytes of a word */
#define ROUND   $s3     /* 256: the low lane's rounding */
#define ONE     $k1     /* 1: 256 at bit 24, the high lane's, lies at bit 32 */
#define REC     $s4     /* the pair's record */
#define RECEND  $s5
#define OUT     $s6     /* the pair's result word */
#define LAB     $t0
#define FA      $t1
#define GA      $t2
#define FB      $t3
#define GB      $t4
#define FL      $t5
#define GL      $t6
#define LA00    $t7     /* the L and a weights' product of corners 0 and 1 */
#define LA01    $t8     /* of corners 2 and 3 */
#define LA10    $t9     /* 4 and 5 */
#define LA11    $a0     /* 6 and 7 */
#define E       $a1
#define CK      $a2
#define YM      $a3
#define W       $v0
#define HI      $v1
#define LO      $at
#define CHANNEL $s7
#define FIRST   $gp     /* the pair's first result */
#define SECOND  $k0

    ZEPH_ASM_MODE

    .text
/* A corner whose entry moves from f with fmove (mfhc1 for the first pixel, mfc1 for
 * the second), weighed by la times b: C and K onto $ac1, Y and M onto $ac2. */
#define CORNER(fmove, f, la, b)                                     \
    fmove   E, f;                                                   \
    mul     W, la, b;                                               \
    and     CK, E, MASK;                                            \
    rotr    YM, E, 16;                                              \
    and     YM, YM, MASK;                                           \
    maddu   $ac1, CK, W;                                            \
    maddu   $ac2, YM, W

/* The channel whose rounded sum stands at bit "at" of the accumulator word "word",
 * appended to result. */
#define APPEND(result, word, at)                                    \
    ext     CHANNEL, word, at, 8;                                   \
    sll     result, result, 8;                                      \
    or      result, result, CHANNEL

/* One pixel of the pair whose record REC's words have been loaded into f16 (the
 * L, a, b words) and the even f0-f14 (the corners): fmove picks the pixel's half
 * (mfhc1 the first, mfc1 the second). C M Y K into result, C the high byte. Corner
 * c + 1 is the upper b point, c + 2 the upper a point, c + 4 the upper L point. */
#define PIXEL(fmove, result)                                        \
    fmove   LAB, $f16;                                              \
    ext     FL, LAB, 24, 3;                                         \
    ext     FA, LAB, 16, 3;                                         \
    ext     FB, LAB, 8, 3;                                          \
    subu    GL, K8, FL;                                             \
    subu    GA, K8, FA;                                             \
    subu    GB, K8, FB;                                             \
    mul     LA00, GL, GA;                                           \
    mul     LA01, GL, FA;                                           \
    mul     LA10, FL, GA;                                           \
    mul     LA11, FL, FA;                                           \
    mtlo    ROUND, $ac1;                                            \
    mthi    ONE, $ac1;                                              \
    mtlo    ROUND, $ac2;                                            \
    mthi    ONE, $ac2;                                              \
    CORNER(fmove, $f0, LA00, GB);                                   \
    CORNER(fmove, $f2, LA00, FB);                                   \
    CORNER(fmove, $f4, LA01, GB);                                   \
    CORNER(fmove, $f6, LA01, FB);                                   \
    CORNER(fmove, $f8, LA10, GB);                                   \
    CORNER(fmove, $f10, LA10, FB);                                  \
    CORNER(fmove, $f12, LA11, GB);                                  \
    CORNER(fmove, $f14, LA11, FB);                                  \
    mfhi    HI, $ac1;                                               \
    ext     result, HI, 1, 8;                                       \
    mflo    LO, $ac2;                                               \
    APPEND(result, LO, 9);                                          \
    mfhi    HI, $ac2;                                               \
    APPEND(result, HI, 1);                                          \
    mflo    LO, $ac1;                                               \
    APPEND(result, LO, 9)

    ZEPH_OWN_LOOP_ENTRY
    addiu   K8, $zero, 8
    lui     MASK, 0xff00
    ori     MASK, MASK, 0xff
    addiu   ROUND, $zero, 256
    addiu   ONE, $zero, 1
    ori     CTRL, $zero, 0x8000

    ZEPH_WAIT_FOR_BUFFER(poll, CTRL, LO, LAB, REC)
    move    OUT, REC
    addiu   RECEND, REC, INKMAP_PAIRS_PER_BLOCK * INKMAP_RECORD_BYTES
1:
    ldc1    $f16, 0(REC)
    ldc1    $f0, INKMAP_RECORD_CORNERS(REC)
    ldc1    $f2, INKMAP_RECORD_CORNERS + 8(REC)
    ldc1    $f4, INKMAP_RECORD_CORNERS + 16(REC)
    ldc1    $f6, INKMAP_RECORD_CORNERS + 24(REC)
    ldc1    $f8, INKMAP_RECORD_CORNERS + 32(REC)
    ldc1    $f10, INKMAP_RECORD_CORNERS + 40(REC)
    ldc1    $f12, INKMAP_RECORD_CORNERS + 48(REC)
    ldc1    $f14, INKMAP_RECORD_CORNERS + 56(REC)
    PIXEL(mfhc1, FIRST)
    PIXEL(mfc1, SECOND)
    mthc1   FIRST, $f16
    mtc1    SECOND, $f16
    sdc1    $f16, 0(OUT)
    addiu   REC, REC, INKMAP_RECORD_BYTES
    bne     REC, RECEND, 1b
    addiu   OUT, OUT, INKMAP_RESULT_BYTES

    ZEPH_BUFFER_DONE(poll, CTRL)
    .end zeph_begin
