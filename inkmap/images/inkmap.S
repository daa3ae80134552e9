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
 * The b and a steps come first, as one sum per L plane, in plain 32-bit arithmetic:
 * an entry splits with one mask into two words of 16-bit lanes, M and K, and (shifted
 * by 8) C and Y; each is multiplied (mul) by the corner's b and a weight (at most 64,
 * the four summing to 64) and the four corners add up with addu: a plane's lane sums
 * stay below 255 * 64 < 2^14, so no lane carries into the next.
 *
 * The L step weighs the lower plane by 8 - fL and the upper by fL, so a lane's sum
 * reaches 255 * 512 < 2^17: one bit more than a 16-bit lane holds. So each plane's
 * upper lane moves up to bit 17 (the word plus its upper half) and the step runs in a
 * 64-bit accumulator: mult starts it at 256 in both lanes (8 x 0x00400020), two maddu
 * add the planes. Each channel's (sum + 256) >> 9 is then bits 9-16 (the lower lane)
 * or bits 26-33 (the upper) of the accumulator, put into place with ext / srl and ins.
 *
 * Why plain instructions: the engine runs the DSP's byte-by-halfword multiplies and
 * paired saturating arithmetic as helper calls of 1.5-3 ns each, madd into an
 * accumulator at about 1.5 ns in a chain, mul under 1 ns and a shift, an and or an add
 * at 0.2 ns: 32-bit plane sums with 4 madds a pixel cost less than 16 byte-by-halfword
 * multiplies, or than 16 madds of every corner into the accumulators.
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
#define BYTES   $s2     /* 0x00ff00ff: bytes 1 and 3 of a word */
#define UPPER   $s3     /* 0xffff0000: a word's upper lane */
#define ROUND8  $s7     /* 8 x ROUND8 is 256 in both lanes of an L step's accumulator */
#define REC     $s4     /* the pair's record */
#define RECEND  $s5
#define OUT     $s6     /* the pair's result word */
#define LAB     $t0
#define FL      $t1     /* the upper L plane's weight */
#define GL      $t2     /* the lower one's */
#define FA      $t3
#define GA      $t4
#define FB      $t5
#define GB      $t6
#define W00     $t7     /* the b and a weights' product of corners 0 and 4 */
#define W01     $t8     /* of corners 1 and 5 (upper b) */
#define W10     $t9     /* 2 and 6 (upper a) */
#define W11     $a0     /* 3 and 7 */
#define MK0     $a1     /* the lower L plane's sums: M and K */
#define CY0     $a2     /* C and Y */
#define MK1     $a3     /* the upper plane's */
#define CY1     $v0
#define E       FA      /* a corner's entry, and its lanes: free once the weights are made */
#define MK      GA
#define CY      FB
#define T       GB
#define LO      $v1
#define HI      $at
#define FIRST   $gp     /* the pair's first result */
#define SECOND  $k0

    ZEPH_ASM_MODE

    .text
/* The corner whose entry moves from f with fmove (mfhc1 for the first pixel, mfc1
 * for the second), weighed by w: M and K into the lanes of mk, C and Y into those
 * of cy; "first" is mul for a plane's first corner (the sums start), accumulate for
 * the others. */
#define SPLIT(fmove, f)                                             \
    fmove   E, f;                                                   \
    and     MK, E, BYTES;                                           \
    srl     CY, E, 8;                                               \
    and     CY, CY, BYTES
#define FIRST_CORNER(fmove, f, w, mk, cy)                           \
    SPLIT(fmove, f);                                                \
    mul     mk, MK, w;                                              \
    mul     cy, CY, w
#define CORNER(fmove, f, w, mk, cy)                                 \
    SPLIT(fmove, f);                                                \
    mul     MK, MK, w;                                              \
    mul     CY, CY, w;                                              \
    addu    mk, mk, MK;                                             \
    addu    cy, cy, CY

/* One L plane's four corners, from f0-f3. */
#define PLANE(fmove, f0, f1, f2, f3, mk, cy)                        \
    FIRST_CORNER(fmove, f0, W00, mk, cy);                           \
    CORNER(fmove, f1, W01, mk, cy);                                 \
    CORNER(fmove, f2, W10, mk, cy);                                 \
    CORNER(fmove, f3, W11, mk, cy);                                 \
    /* the upper lane moves from bit 16 to bit 17 */                \
    and     T, mk, UPPER;                                           \
    addu    mk, mk, T;                                              \
    and     T, cy, UPPER;                                           \
    addu    cy, cy, T

/* The L step of a lane pair into accumulator ac. */
#define L_STEP(ac, p0, p1)                                          \
    mult    ac, ROUND8, K8;                                         \
    maddu   ac, p0, GL;                                             \
    maddu   ac, p1, FL

/* The upper lane's channel (bits 26-33) of the accumulator whose words are in lo
 * and HI into bits at..at+7 of result. */
#define INSERT_UPPER(result, lo, at)                                \
    srl     T, lo, 26;                                              \
    ins     T, HI, 6, 2;                                            \
    ins     result, T, at, 8

/* The lower lane's channel (bits 9-16) of lo into bits at..at+7 of result. */
#define INSERT_LOWER(result, lo, at)                                \
    ext     T, lo, 9, 8;                                            \
    ins     result, T, at, 8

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
    mul     W00, GA, GB;                                            \
    mul     W01, GA, FB;                                            \
    mul     W10, FA, GB;                                            \
    mul     W11, FA, FB;                                            \
    PLANE(fmove, $f0, $f2, $f4, $f6, MK0, CY0);                     \
    PLANE(fmove, $f8, $f10, $f12, $f14, MK1, CY1);                  \
    L_STEP($ac1, MK0, MK1);                                         \
    L_STEP($ac2, CY0, CY1);                                         \
    mflo    LO, $ac1;                                               \
    ext     result, LO, 9, 8;                                       \
    mfhi    HI, $ac1;                                               \
    INSERT_UPPER(result, LO, 16);                                   \
    mflo    LO, $ac2;                                               \
    INSERT_LOWER(result, LO, 8);                                    \
    mfhi    HI, $ac2;                                               \
    INSERT_UPPER(result, LO, 24)

    ZEPH_OWN_LOOP_ENTRY
    addiu   K8, $zero, 8
    lui     BYTES, 0xff
    ori     BYTES, BYTES, 0xff
    lui     UPPER, 0xffff
    lui     ROUND8, 0x40
    ori     ROUND8, ROUND8, 0x20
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
