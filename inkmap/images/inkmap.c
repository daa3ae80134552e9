/* Lab to CMYK by trilinear interpolation in a 33-point cube.
 *
 * Each block holds 28 pair records of 72 bytes: the raw L, a, b bytes of two pixels,
 * then for each of the eight cell corners the corner's four-byte cube entry for the
 * first and for the second pixel. Result: one 8-byte word per pair at 8 * p, C M Y K
 * of the first pixel then of the second.
 *
 * Weights: with fL, fa, fb the low three bits of L, a, b, a corner weighs the product
 * over the axes of (8 - f) at the lower grid point or f at the upper one; each channel
 * is (sum of entry byte * weight + 256) >> 9. The sum is taken one axis at a time
 * (b and a together, then L), which is the same integer sum: after the b and a
 * steps every partial sum is below 2^14, so two channels share a 32-bit word in
 * 16-bit lanes. An entry's bytes go straight into those lanes, times their corner's
 * weight, with the DSP's byte-by-halfword multiplies, C and M from one, Y and K from
 * the other; the L step runs in the four DSP accumulators. */
#include "inkmap_records.h"
#include "zeph.h"

enum { pairs_per_block = INKMAP_PAIRS_PER_BLOCK, record_bytes = INKMAP_RECORD_BYTES };

/* One corner entry (C M Y K, C the high byte) times a weight held in both 16-bit
 * halves of w: C and M (qbl) or Y and K (qbr), each product in its own 16-bit lane.
 * A product is at most 255 * 8, far from the lane's saturation. */
static inline u32 cm_times(u32 entry, u32 w)
{
    u32 r;
    __asm__("muleu_s.ph.qbl %0, %1, %2" : "=r"(r) : "r"(entry), "r"(w));
    return r;
}

static inline u32 yk_times(u32 entry, u32 w)
{
    u32 r;
    __asm__("muleu_s.ph.qbr %0, %1, %2" : "=r"(r) : "r"(entry), "r"(w));
    return r;
}

/* Interpolates along b and a at once: each of the four corners of one L plane
 * weighs its entry by its b weight times its a weight (w00 .. w11, at most 64, in
 * both halves), so a lane's sum stays below 255 * 64. C and M land in the lanes of
 * *cm, Y and K in those of *yk. */
static inline __attribute__((always_inline)) void plane_lanes(const u8 *corners, u32 w00, u32 w01, u32 w10, u32 w11,
                                                              u32 *cm, u32 *yk)
{
    u32 e0 = zeph_load32(corners + 0), e1 = zeph_load32(corners + 8);
    u32 e2 = zeph_load32(corners + 16), e3 = zeph_load32(corners + 24);
    *cm = cm_times(e0, w00) + cm_times(e1, w01) + cm_times(e2, w10) + cm_times(e3, w11);
    *yk = yk_times(e0, w00) + yk_times(e1, w01) + yk_times(e2, w10) + yk_times(e3, w11);
}

/* The L step of all four channels, one DSP accumulator each: maq_s doubles every
 * product (no operand is -32768, so nothing saturates), so extr_r.w by 10 is
 * (sum + 256) >> 9 of the plain sum, at most 255; append packs C M Y K into a word.
 * gL2 and fL2: the L weights in both halves. */
static inline u32 l_step(u32 cm0, u32 cm1, u32 yk0, u32 yk1, u32 gL2, u32 fL2)
{
    u32 c, m, y, k;
    __asm__("mult $ac0, $zero, $zero\n\t"
            "mult $ac1, $zero, $zero\n\t"
            "mult $ac2, $zero, $zero\n\t"
            "mult $ac3, $zero, $zero\n\t"
            "maq_s.w.phl $ac0, %[cm0], %[g]\n\t"
            "maq_s.w.phr $ac1, %[cm0], %[g]\n\t"
            "maq_s.w.phl $ac2, %[yk0], %[g]\n\t"
            "maq_s.w.phr $ac3, %[yk0], %[g]\n\t"
            "maq_s.w.phl $ac0, %[cm1], %[f]\n\t"
            "maq_s.w.phr $ac1, %[cm1], %[f]\n\t"
            "maq_s.w.phl $ac2, %[yk1], %[f]\n\t"
            "maq_s.w.phr $ac3, %[yk1], %[f]\n\t"
            "extr_r.w %[c], $ac0, 10\n\t"
            "extr_r.w %[m], $ac1, 10\n\t"
            "extr_r.w %[y], $ac2, 10\n\t"
            "extr_r.w %[k], $ac3, 10\n\t"
            "append %[c], %[m], 8\n\t"
            "append %[c], %[y], 8\n\t"
            "append %[c], %[k], 8"
            : [c] "=&r"(c), [m] "=&r"(m), [y] "=&r"(y), [k] "=&r"(k)
            : [cm0] "r"(cm0), [cm1] "r"(cm1), [yk0] "r"(yk0), [yk1] "r"(yk1), [g] "r"(gL2), [f] "r"(fL2)
            : "hi", "lo", "$ac1hi", "$ac1lo", "$ac2hi", "$ac2lo", "$ac3hi", "$ac3lo");
    return c;
}

/* corners: the first corner entry of the pixel (entries 8 bytes apart). */
static inline __attribute__((always_inline)) u32 convert(const u8 *lab, const u8 *corners)
{
    u32 fL = lab[0] & 7, fa = lab[1] & 7, fb = lab[2] & 7, ga = 8 - fa;
    u32 fb2 = fb | fb << 16, gb2 = 0x00080008u - fb2;
    u32 fL2 = fL | fL << 16, gL2 = 0x00080008u - fL2;
    /* Corner c + 1 is the upper b point, c + 2 the upper a point. */
    u32 w00 = gb2 * ga, w01 = fb2 * ga, w10 = gb2 * fa, w11 = fb2 * fa;
    u32 cm0, yk0, cm1, yk1;
    plane_lanes(corners, w00, w01, w10, w11, &cm0, &yk0);      /* corners 0-3: lower L */
    plane_lanes(corners + 32, w00, w01, w10, w11, &cm1, &yk1); /* corners 4-7: upper L */
    return l_step(cm0, cm1, yk0, yk1, gL2, fL2);
}

void zeph_block(u8 *buffer, const volatile zeph_desc *desc, const u8 *args)
{
    (void)desc;
    (void)args;
    /* Pixel by pixel in pair order: the result for pair p lands at 8 * p, below
     * every record not yet read. */
    const u8 *pixel = buffer; /* the pixel's L byte in its pair record */
    for (int t = 0; t < 2 * pairs_per_block; ++t) {
        zeph_store32(buffer + 4 * t, convert(pixel, pixel + 8));
        pixel += (t & 1) ? record_bytes - 4 : 4;
    }
}
