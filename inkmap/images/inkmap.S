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
 * The b and a steps come first, as one sum per L plane: an entry's bytes go straight
 * into 16-bit lanes times the corner's b and a weight (at most 64, held in both
 * halves) with the DSP's byte-by-halfword multiplies, C and M from one, Y and K from
 * the other, so a plane's lane sums stay below 255 * 64 and four corners add up with
 * plain addu. The L step takes each channel on its own, with P0 and P1 the sums of
 * the lower and the upper plane: (P0 (8 - fL) + P1 fL + 256) >> 9 fits 32 bits, and
 * the four channels are packed with sll and or, C the high byte. The engine runs the
 * DSP's paired saturating arithmetic (subq, mulq_s, addq, shra_r, precr) as helper
 * calls at 1.5-3 ns each, against 0.2 ns for a shift, an and or an add and under 1 ns
 * for mul, so 34 plain instructions cost less than the 9 paired ones they replace.
 * The byte multiplies stay DSP: masking every entry into two lane words with plain
 * instructions needs more code words than the image is given.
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
#define K8S     $s2     /* 8 in both halves */
#define REC     $s4     /* the pair's record */
#define RECEND  $s5
#define OUT     $s6     /* the pair's result word */
#define LAB     $t0
#define FA      $t1
#define GA      $t2
#define FB2     $t3
#define GB2     $t4
#define W00     $t5
#define W01     $t6
#define W10     $t7
#define W11     $t8
#define F       $t9     /* fL, the upper L plane's weight */
#define G       $s3     /* 8 - fL, the lower one's */
#define E0      $a0
#define E1      $a1
#define E2      $a2
#define E3      $a3
#define CM0     $v0
#define YK0     $v1
#define CM1     $s7
#define YK1     $fp
#define T       $at
#define FIRST   $gp     /* the pair's first result */
#define SECOND  $k0

/* The L step's channels, each (G * lower + F * upper + 256) >> 9. */
#define LOWER   E0
#define UPPER   E1
#define CHANNEL W00

    ZEPH_ASM_MODE

    .text
/* The four corners' C and M (multiply muleu_s.ph.qbl) or Y and K (.qbr) into the
 * lanes of sum. */
#define FOUR_CORNERS(multiply, sum)                                 \
    multiply sum, E0, W00;                                          \
    multiply T, E1, W01;                                            \
    addu    sum, sum, T;                                            \
    multiply T, E2, W10;                                            \
    addu    sum, sum, T;                                            \
    multiply T, E3, W11;                                            \
    addu    sum, sum, T

/* One L plane of the pixel whose corner entries move from f0-f3 with fmove (mfhc1
 * for the first pixel, mfc1 for the second): C and M in the lanes of cm, Y and K in
 * those of yk. */
#define PLANE(fmove, f0, f1, f2, f3, cm, yk)                         \
    fmove   E0, f0;                                                 \
    fmove   E1, f1;                                                 \
    fmove   E2, f2;                                                 \
    fmove   E3, f3;                                                 \
    FOUR_CORNERS(muleu_s.ph.qbl, cm);                               \
    FOUR_CORNERS(muleu_s.ph.qbr, yk)

/* The L step of one channel, whose plane sums unpack from p0 and p1 with
 * "unpack r, p, operand" (srl by 16 for the upper half, andi 0xffff for the lower),
 * into CHANNEL. */
#define L_STEP(unpack, operand, p0, p1)                             \
    unpack  LOWER, p0, operand;                                     \
    unpack  UPPER, p1, operand;                                     \
    mul     LOWER, LOWER, G;                                        \
    mul     UPPER, UPPER, F;                                        \
    addu    CHANNEL, LOWER, UPPER;                                  \
    addiu   CHANNEL, CHANNEL, 256;                                  \
    srl     CHANNEL, CHANNEL, 9

/* The next channel's byte appended to result. */
#define APPEND(result)                                              \
    sll     result, result, 8;                                      \
    or      result, result, CHANNEL

/* One pixel of the pair whose record REC's words have been loaded into f16 (the
 * L, a, b words) and the even f0-f14 (the corners): fmove picks the pixel's half (mfhc1 the
 * first, mfc1 the second). C M Y K into result, C the high byte. Corner c + 1 is
 * the upper b point, c + 2 the upper a point, c + 4 the upper L point. */
#define PIXEL(fmove, result)                                         \
    fmove   LAB, $f16;                                              \
    ext     FA, LAB, 16, 3;                                         \
    ext     FB2, LAB, 8, 3;                                         \
    sll     T, FB2, 16;                                             \
    or      FB2, FB2, T;                                            \
    subu    GB2, K8S, FB2;                                          \
    subu    GA, K8, FA;                                             \
    mul     W00, GB2, GA;                                           \
    mul     W01, FB2, GA;                                           \
    mul     W10, GB2, FA;                                           \
    mul     W11, FB2, FA;                                           \
    ext     F, LAB, 24, 3;                                          \
    subu    G, K8, F;                                               \
    PLANE(fmove, $f0, $f2, $f4, $f6, CM0, YK0);                      \
    PLANE(fmove, $f8, $f10, $f12, $f14, CM1, YK1);                      \
    L_STEP(srl, 16, CM0, CM1);                                   \
    move    result, CHANNEL;                                        \
    L_STEP(andi, 0xffff, CM0, CM1);                                   \
    APPEND(result);                                                 \
    L_STEP(srl, 16, YK0, YK1);                                   \
    APPEND(result);                                                 \
    L_STEP(andi, 0xffff, YK0, YK1);                                   \
    APPEND(result)

    ZEPH_OWN_LOOP_ENTRY
    addiu   K8, $zero, 8
    lui     K8S, 8
    ori     K8S, K8S, 8
    ori     CTRL, $zero, 0x8000

    ZEPH_WAIT_FOR_BUFFER(poll, CTRL, T, LAB, REC)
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
