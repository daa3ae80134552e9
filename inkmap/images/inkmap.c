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
 * into 16-bit lanes times the corner's b and a weight (at most 64) with the DSP's
 * byte-by-halfword multiplies, C and M from one, Y and K from the other, so a plane's
 * lane sums stay below 255 * 64. The L step stays in those lanes too: with P0 and P1
 * the sums of the lower and the upper plane, the whole sum is 8 P0 + fL (P1 - P0),
 * and (sum + 256) >> 9 is exactly (P0 + floor(fL (P1 - P0) / 8) + 32) >> 6, since
 * the remainder of the division by 8 cannot carry past a multiple of 512. The
 * division by 8 is a Q15 multiply by fL / 8, which truncates toward minus infinity as
 * the floor does; every lane stays within 16 bits. */
#include "zeph.h"

enum { pairs_per_block = 28, record_bytes = 72 };

/* One corner entry (C M Y K, C the high byte) times a weight held in both 16-bit
 * halves of w: C and M (qbl) or Y and K (qbr), each product in its own 16-bit lane.
 * A product is at most 255 * 64, far from the lane's saturation. */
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

/* A value below 8 in both 16-bit halves. */
static inline u32 both_halves(u32 v)
{
    u32 r;
    __asm__("replv.ph %0, %1" : "=r"(r) : "r"(v));
    return r;
}

/* The L step of two channels held in the halves of p0 (lower plane) and p1 (upper
 * plane): (p0 + floor(fL (p1 - p0) / 8) + 32) >> 6 in each half, a byte's value.
 * fL_q15 holds fL * 4096, fL / 8 in Q15, in both halves. The difference lies within
 * +-255 * 64 and the product's floor within +-255 * 56, so nothing wraps or saturates. */
static inline u32 l_step(u32 p0, u32 p1, u32 fL_q15)
{
    u32 d, r;
    __asm__("subq.ph %[d], %[p1], %[p0]\n\t"
            "mulq_s.ph %[d], %[d], %[f]\n\t"
            "addq.ph %[r], %[p0], %[d]\n\t"
            "shra_r.ph %[r], %[r], 6"
            : [d] "=&r"(d), [r] "=r"(r)
            : [p0] "r"(p0), [p1] "r"(p1), [f] "r"(fL_q15));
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

/* lab: the pixel's L, a and b bytes, L the high byte; corners: its first corner
 * entry (entries 8 bytes apart). Returns C M Y K, C the high byte. */
static inline __attribute__((always_inline)) u32 convert(u32 lab, const u8 *corners)
{
    u32 fL = lab >> 24 & 7, fa = lab >> 16 & 7, fb = lab >> 8 & 7, ga = 8 - fa;
    u32 fb2 = both_halves(fb), gb2 = 0x00080008u - fb2;
    /* Corner c + 1 is the upper b point, c + 2 the upper a point. */
    u32 w00 = gb2 * ga, w01 = fb2 * ga, w10 = gb2 * fa, w11 = fb2 * fa;
    u32 cm0, yk0, cm1, yk1;
    plane_lanes(corners, w00, w01, w10, w11, &cm0, &yk0);      /* corners 0-3: lower L */
    plane_lanes(corners + 32, w00, w01, w10, w11, &cm1, &yk1); /* corners 4-7: upper L */
    /* fL * 4096 in both halves, by one multiply (the compiler would shift twice). */
    u32 fL_q15;
    __asm__("mul %0, %1, %2" : "=r"(fL_q15) : "r"(fL), "r"(0x10001000u));
    u32 cm = l_step(cm0, cm1, fL_q15), yk = l_step(yk0, yk1, fL_q15), cmyk;
    /* The low byte of every half, in order: C M Y K. */
    __asm__("precr.qb.ph %0, %1, %2" : "=r"(cmyk) : "r"(cm), "r"(yk));
    return cmyk;
}

/* The 28 pairs of one block. */
static inline __attribute__((always_inline)) void convert_block(u8 *buffer)
{
    /* Pair by pair: the results for pair p land at 8 * p, below every record not yet
     * read (pair 0's over its own L, a, b bytes, read by then), both pixels in one
     * doubleword store from an FPU register: the engine charges per store. */
    const u8 *record = buffer;
    u8 *const end = buffer + 8 * pairs_per_block;
    for (u8 *out = buffer; out != end; out += 8, record += record_bytes) {
        u32 first = convert(zeph_load32(record), record + 8);
        /* The second pixel starts only now: interleaved, the two would spill. */
        __asm__ volatile("" : "+r"(first) : : "memory");
        u32 second = convert(zeph_load32(record + 4), record + 12);
        __asm__ volatile(".set push\n\t.set hardfloat\n\t.set fp=64\n\t"
                         "mtc1 %[second], $f0\n\tmthc1 %[first], $f0\n\tsdc1 $f0, 0(%[out])\n\t"
                         ".set pop"
                         :
                         : [first] "r"(first), [second] "r"(second), [out] "r"(out)
                         : "$f0", "memory");
    }
}

/* The image runs its own control-word loop, so that the registers the conversion
 * needs are saved once per exchange rather than once per block (ten stores). On the
 * stop bit it returns, and the runtime's loop, seeing the same bit, leaves too. */
void zeph_begin(const u8 *args, int args_len)
{
    (void)args;
    (void)args_len;
    for (;;) {
        u32 control = ZEPH_CONTROL;
        if (control & ZEPH_CONTROL_STOP)
            return;
        if (!(control & ZEPH_CONTROL_READY))
            continue;
        convert_block((u8 *)(control & ZEPH_CONTROL_SELECT ? ZEPH_BUFFER1_ADDRESS : ZEPH_BUFFER0_ADDRESS));
        ZEPH_CONTROL = 0;
    }
}

/* Never called: zeph_begin handles every block. */
void zeph_block(u8 *buffer, const volatile zeph_desc *desc, const u8 *args)
{
    (void)buffer;
    (void)desc;
    (void)args;
}
