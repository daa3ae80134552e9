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
 * Stores are what the engine charges for, so results leave eight at a time from an
 * FPU register (sdc1), always 8-byte aligned: the walk starts at buffer byte 0 with
 * "destination phase" dummy pixels whose phase bytes are the header's last bytes.
 * The count word is cleared first, so none of those header bytes carries an advance
 * (bytes 4-7 are the two phases, below 8, and zeros). */
#include "skew_records.h"
#include "zeph.h"

/* One pixel: moves the source pointer by the phase byte's advance, then leaves the
 * rounded sum >> 8, saturated to 16 bits, so that precrqu_s (bits 14..7, negative to
 * 0, large to 255) completes the >> 15 and the clamp. Lanes are Q15 halfword pairs,
 * bytes widen to halfword pairs, and dpa.w.ph takes two products at a time. */
#define PIXEL(result, offset)                                                            \
    __asm__ volatile("lbu    %[b], " #offset "(%[phase])\n\t"                         \
                     "srl    %[t], %[b], 5\n\t"                                       \
                     "addu   %[src], %[src], %[t]\n\t"                                \
                     "andi   %[b], %[b], 31\n\t"                                      \
                     "sll    %[b], %[b], 3\n\t"                                       \
                     "lwl    %[t], 0(%[src])\n\t"                                     \
                     "lwr    %[t], 3(%[src])\n\t"                                     \
                     "lwx    %[l01], %[b](%[lanes01])\n\t"                            \
                     "lwx    %[b], %[b](%[lanes23])\n\t"                              \
                     "mult   $ac1, %[bias], %[one]\n\t"                               \
                     "preceu.ph.qbl %[s01], %[t]\n\t"                                 \
                     "preceu.ph.qbr %[t], %[t]\n\t"                                   \
                     "dpa.w.ph $ac1, %[s01], %[l01]\n\t"                              \
                     "dpa.w.ph $ac1, %[t], %[b]\n\t"                                  \
                     "extr_s.h %[r], $ac1, 8"                                           \
                     : [r] "=r"(result), [src] "+r"(source), [b] "=&r"(b), [t] "=&r"(t), \
                       [l01] "=&r"(l01), [s01] "=&r"(s01)                               \
                     : [phase] "r"(phase), [lanes01] "r"(lanes01), [lanes23] "r"(lanes23), \
                       [bias] "r"(bias), [one] "r"(one)                                 \
                     : "$ac1hi", "$ac1lo", "memory")

/* Two results, each 16 bits saturated, side by side in one word (the first in the
 * upper half) for the narrowing to bytes. */
static inline __attribute__((always_inline)) s32 pair(s32 first, s32 second)
{
    __asm__("append %[first], %[second], 16" : [first] "+r"(first) : [second] "r"(second));
    return first;
}

/* Two pairs to four bytes clamped to 0..255, the first in the most significant byte
 * (the lowest address). */
static inline __attribute__((always_inline)) u32 narrow4(s32 pair01, s32 pair23)
{
    u32 bytes;
    __asm__("precrqu_s.qb.ph %[bytes], %[a], %[b]" : [bytes] "=r"(bytes) : [a] "r"(pair01), [b] "r"(pair23));
    return bytes;
}

/* Eight results for out[0..7] from phase[0..7], leaving in one 8-byte store (hi to
 * the lower addresses). The store may cover some of these phase bytes: all of them
 * are read before it. */
static void eight(const u8 **walk, const u8 *phase, const u8 *lanes01, u8 *out)
{
    const u8 *source = *walk;
    const u8 *lanes23 = lanes01 + 4;
    const s32 bias = 16384, one = 1;
    u32 b, t, l01, s01;
    s32 r0, r1;
    PIXEL(r0, 0);
    PIXEL(r1, 1);
    const s32 p01 = pair(r0, r1);
    PIXEL(r0, 2);
    PIXEL(r1, 3);
    const u32 hi = narrow4(p01, pair(r0, r1));
    PIXEL(r0, 4);
    PIXEL(r1, 5);
    const s32 p45 = pair(r0, r1);
    PIXEL(r0, 6);
    PIXEL(r1, 7);
    const u32 lo = narrow4(p45, pair(r0, r1));
    __asm__ volatile(".set push\n\t.set fp=64\n\t"
                     "mtc1 %[lo], $f0\n\tmthc1 %[hi], $f0\n\tsdc1 $f0, 0(%[out])\n\t"
                     ".set pop"
                     :
                     : [hi] "r"(hi), [lo] "r"(lo), [out] "r"(out)
                     : "$f0", "memory");
    *walk = source;
}

void zeph_block(u8 *buffer, const volatile zeph_desc *desc, const u8 *args)
{
    (void)desc;
    s32 count = (s32)zeph_load32(buffer + SKEW_BUFFER_COUNT);
    u32 destination_phase = buffer[SKEW_BUFFER_DESTINATION_PHASE];
    const u8 *source = buffer + SKEW_BUFFER_SOURCE + buffer[SKEW_BUFFER_SOURCE_PHASE];
    const u8 *lanes = args + SKEW_ARGS_LANES;
    zeph_store32(buffer + SKEW_BUFFER_COUNT, 0);

    const u8 *phase = buffer + SKEW_BUFFER_HEADER_BYTES - destination_phase;
    u8 *out = buffer;
    /* Groups of 32 pixels until the count is exactly 0, 8 pixels a step; the dummies
     * before the destination phase push the last pixels into one more chunk of 8.
     * One copy of the chunk code serves both, to keep the image within its words. */
    u32 tail = destination_phase;
    for (;;) {
        eight(&source, phase, lanes, out);
        phase += 8;
        out += 8;
        count -= 8;
        if (count & 31)
            continue; /* within a group */
        if (count != 0)
            continue; /* next group */
        if (tail == 0)
            break;
        tail = 0;
        count = 8; /* the tail chunk, then out */
    }
}
