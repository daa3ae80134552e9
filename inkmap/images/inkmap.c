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
 * (b, then a, then L), which is the same integer sum: after the b and a steps every
 * partial sum is below 2^14, so two channels share a 32-bit word in 16-bit lanes. */
#include "zeph.h"

enum { pairs_per_block = 28, record_bytes = 72 };

/* Channels 0 and 2 (high bytes of the big-endian entry) and 1 and 3, in 16-bit lanes. */
#define EVEN_LANES(e) (((e) >> 8) & 0x00ff00ffu)
#define ODD_LANES(e) ((e) & 0x00ff00ffu)

/* Interpolates along b between corner pairs (c, c + 1), then along a. */
static inline __attribute__((always_inline)) void plane_lanes(const u8 *corners, u32 fb, u32 fa, u32 *even, u32 *odd)
{
    u32 gb = 8 - fb, ga = 8 - fa;
    u32 e0 = zeph_load32(corners + 0), e1 = zeph_load32(corners + 8);
    u32 e2 = zeph_load32(corners + 16), e3 = zeph_load32(corners + 24);
    u32 even_j0 = EVEN_LANES(e0) * gb + EVEN_LANES(e1) * fb;
    u32 even_j1 = EVEN_LANES(e2) * gb + EVEN_LANES(e3) * fb;
    u32 odd_j0 = ODD_LANES(e0) * gb + ODD_LANES(e1) * fb;
    u32 odd_j1 = ODD_LANES(e2) * gb + ODD_LANES(e3) * fb;
    *even = even_j0 * ga + even_j1 * fa;
    *odd = odd_j0 * ga + odd_j1 * fa;
}

static inline u32 channel(u32 low_plane, u32 high_plane, u32 gL, u32 fL)
{
    return (low_plane * gL + high_plane * fL + 256) >> 9;
}

/* corners: the first corner entry of the pixel (entries 8 bytes apart). */
static inline __attribute__((always_inline)) u32 convert(const u8 *lab, const u8 *corners)
{
    u32 fL = lab[0] & 7, fa = lab[1] & 7, fb = lab[2] & 7, gL = 8 - fL;
    u32 even0, odd0, even1, odd1;
    plane_lanes(corners, fb, fa, &even0, &odd0);      /* corners 0-3: lower L */
    plane_lanes(corners + 32, fb, fa, &even1, &odd1); /* corners 4-7: upper L */
    u32 c = channel(even0 >> 16, even1 >> 16, gL, fL);
    u32 m = channel(odd0 >> 16, odd1 >> 16, gL, fL);
    u32 y = channel(even0 & 0xffff, even1 & 0xffff, gL, fL);
    u32 k = channel(odd0 & 0xffff, odd1 & 0xffff, gL, fL);
    return c << 24 | m << 16 | y << 8 | k;
}

void zeph_block(u8 *buffer, const volatile zeph_desc *desc, const u8 *args)
{
    (void)desc;
    (void)args;
    /* Pixel by pixel in pair order: the result for pair p lands at 8 * p, below
     * every record not yet read. */
    for (int t = 0; t < 2 * pairs_per_block; ++t) {
        const u8 *record = buffer + record_bytes * (t >> 1);
        const int second = 4 * (t & 1);
        zeph_store32(buffer + 4 * t, convert(record + second, record + 8 + second));
    }
}
