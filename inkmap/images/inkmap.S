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
 * the other, so a plane's lane sums stay below 255 * 64. The L step stays in those
 * lanes too: with P0 and P1 the sums of the lower and the upper plane, the whole sum
 * is 8 P0 + fL (P1 - P0), and (sum + 256) >> 9 is exactly
 * (P0 + floor(fL (P1 - P0) / 8) + 32) >> 6, since the remainder of the division by 8
 * cannot carry past a multiple of 512. The division by 8 is a Q15 multiply by fL / 8
 * (mulq_s.ph), which truncates toward minus infinity as the floor does; the difference
 * lies within +-255 * 64 and the product's floor within +-255 * 56, so nothing wraps
 * or saturates. precr.qb.ph then takes each half's low byte: C M Y K.
 *
 * Both pixels of a pair leave in one doubleword store from an FPU register (the engine
 * charges per store); pair p's results land at 8 p, below every record not yet read
 * (pair 0's over its own L, a, b bytes, read by then).
 *
 * The program runs its own control-word loop from zeph_begin and leaves for the
 * trailer's idle loop on the stop bit: it keeps its constants in registers across
 * blocks and saves no registers. */

#include "inkmap_records.h"
#include "zeph_asm.h"

#define CTRL    $s0     /* control word address */
#define K8      $s1     /* 8 */
#define K8S     $s2     /* 8 in both halves */
#define KF      $s3     /* 4096 in both halves: fL * KF is fL / 8 in Q15, twice */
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
#define F       $t9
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

/* One L plane of the pixel whose corner entries start at corners(REC): C and M in the
 * lanes of cm, Y and K in those of yk. */
#define PLANE(corners, cm, yk)                                      \
    lw      E0, (corners)(REC);                                     \
    lw      E1, (corners) + 8(REC);                                 \
    lw      E2, (corners) + 16(REC);                                \
    lw      E3, (corners) + 24(REC);                                \
    FOUR_CORNERS(muleu_s.ph.qbl, cm);                               \
    FOUR_CORNERS(muleu_s.ph.qbr, yk)

/* The L step of the two channels in the halves of p0 (lower plane) and p1 (upper):
 * the bytes' values in the halves of p0. */
#define L_STEP(p0, p1)                                              \
    subq.ph T, p1, p0;                                              \
    mulq_s.ph T, T, F;                                              \
    addq.ph p0, p0, T;                                              \
    shra_r.ph p0, p0, 6

/* The pixel whose L, a, b bytes are at lab(REC) and whose first corner entry is at
 * corners(REC): C M Y K into result, C the high byte. Corner c + 1 is the upper b
 * point, c + 2 the upper a point, c + 4 the upper L point. */
#define PIXEL(lab, corners, result)                                 \
    lw      LAB, lab(REC);                                          \
    ext     FA, LAB, 16, 3;                                         \
    ext     FB2, LAB, 8, 3;                                         \
    replv.ph FB2, FB2;                                              \
    subu    GB2, K8S, FB2;                                          \
    subu    GA, K8, FA;                                             \
    mul     W00, GB2, GA;                                           \
    mul     W01, FB2, GA;                                           \
    mul     W10, GB2, FA;                                           \
    mul     W11, FB2, FA;                                           \
    ext     F, LAB, 24, 3;                                          \
    mul     F, F, KF;                                               \
    PLANE(corners, CM0, YK0);                                       \
    PLANE((corners) + 32, CM1, YK1);                                \
    L_STEP(CM0, CM1);                                               \
    L_STEP(YK0, YK1);                                               \
    precr.qb.ph result, CM0, YK0

    ZEPH_OWN_LOOP_ENTRY
    addiu   K8, $zero, 8
    lui     K8S, 8
    ori     K8S, K8S, 8
    lui     KF, 0x1000
    ori     KF, KF, 0x1000
    ori     CTRL, $zero, 0x8000

    ZEPH_WAIT_FOR_BUFFER(poll, CTRL, T, LAB, REC)
    move    OUT, REC
    addiu   RECEND, REC, INKMAP_PAIRS_PER_BLOCK * INKMAP_RECORD_BYTES
1:
    PIXEL(0, INKMAP_RECORD_CORNERS, FIRST)
    PIXEL(4, INKMAP_RECORD_CORNERS + 4, SECOND)
    mthc1   FIRST, $f0
    mtc1    SECOND, $f0
    sdc1    $f0, 0(OUT)
    addiu   REC, REC, INKMAP_RECORD_BYTES
    bne     REC, RECEND, 1b
    addiu   OUT, OUT, INKMAP_RESULT_BYTES

    ZEPH_BUFFER_DONE(poll, CTRL)
    .end zeph_begin
