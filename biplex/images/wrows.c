/* Row pass of a long kernel (15 to 101 taps): the buffer holds taps - 1 + cw
 * consecutive source bytes of one row; result x (x = 0 ... cw - 1) is
 *     (sum_i w[i] * p[x + i] + S / 2) / S,   S = sum of the weights,
 * written over byte x (an all-zero kernel gives 0).
 *
 * Eight results y ... y + 7 are summed together, two in each of the four DSP
 * accumulators: a sum is at most 101 * 255 * 255 < 2^23, so a 64-bit accumulator
 * holds two sums 24 bits apart without one reaching the other. For tap i, the
 * pixels y + i ... y + i + 3 as one word, masked with 0xff0000ff, weigh pixels
 * y + i and y + i + 3 (results y and y + 3) in one maddu; rotated by 16 and masked,
 * pixels y + i + 2 and y + i + 1 (results y + 2 and y + 1). That word is built from
 * two aligned pixel words by sll, srl and or, with shifts fixed by the loop's four
 * taps a turn; the weights of those four taps come in one word. Every instruction
 * of the loop is a plain ALU one, a load or a maddu: the engine that runs the image
 * charges about 0.2 ns for a plain ALU instruction, 0.8 for a load and 0.7 for a
 * maddu, but about 1.9 ns for each DSP dot product of two byte pairs.
 *
 * Result x reads nothing below byte x, so results overwrite their bytes in place,
 * eight at a time (sdc1 from an FPU register). */
#include "biplex_records.h"
#include "zeph.h"

#define MAX_TAPS 101
/* The weights four to a word, zero past the kernel. */
#define WEIGHT_WORDS ((MAX_TAPS + 3) / 4)

static u32 weights[WEIGHT_WORDS];
static int words;
static u32 total;

void zeph_begin(const u8 *args, int args_len)
{
    (void)args_len;
    int taps = zeph_s32(args + BIPLEX_ROWCOL_TAPS);
    if (taps > MAX_TAPS)
        taps = MAX_TAPS;
    if (taps < 1) /* no kernel: one zero tap, the sums stay 0 */
        taps = 1;
    total = 0;
    for (int n = 0; n < WEIGHT_WORDS; ++n)
        weights[n] = 0;
    u8 *table = (u8 *)weights;
    for (int i = 0; i < taps; ++i) {
        u8 w = args[BIPLEX_ROWCOL_COEF + i];
        total += w;
        table[i] = w;
    }
    words = (taps + 3) / 4;
}

static inline u32 rounded(u32 sum)
{
    return (sum + total / 2) / total;
}

/* The pixels 4n + shift ... 4n + shift + 3 from the aligned words a (at 4n) and b
 * (at 4n + 4), into u. */
#define WINDOW(u, a, b, shift)                                                           \
    "sll %[" #u "], %[" #a "], 8 * " #shift "\n\t"                                      \
    "srl %[t], %[" #b "], 32 - 8 * " #shift "\n\t"                                      \
    "or %[" #u "], %[" #u "], %[t]\n\t"
/* The weight in w against the window u: the outer pixel pair into accumulator n,
 * the inner one into accumulator n + 1. */
#define WEIGH(u, n, m)                                                                   \
    "and %[t], %[" #u "], %[mask]\n\t"                                                   \
    "maddu $ac" #n ", %[t], %[w]\n\t"                                                    \
    "rotr %[t], %[" #u "], 16\n\t"                                                       \
    "and %[t], %[t], %[mask]\n\t"                                                        \
    "maddu $ac" #m ", %[t], %[w]\n\t"
/* Tap 4k + shift (shift 1 to 3) of the eight results. */
#define SHIFTED_TAP(shift)                                                               \
    WINDOW(u, a0, a1, shift)                                                             \
    WEIGH(u, 0, 1)                                                                       \
    WINDOW(u, a1, a2, shift)                                                             \
    WEIGH(u, 2, 3)

/* The sums of results y ... y + 7 from the pixel words at p = y: hi and lo words of
 * the four accumulators. Accumulator 0 holds results y and y + 3, 1 holds y + 2 and
 * y + 1, 2 and 3 the same of y + 4 ... y + 7. */
static inline void eight_sums(const u8 *p, u32 *hi, u32 *lo)
{
    u32 a0, a1, a2, u, t, w, k;
    const u32 *kp = weights;
    __asm__(".set push\n\t"
            ".set noreorder\n\t"
            "mult $ac0, $zero, $zero\n\t"
            "mult $ac1, $zero, $zero\n\t"
            "mult $ac2, $zero, $zero\n\t"
            "mult $ac3, $zero, $zero\n\t"
            "lw %[a0], 0(%[p])\n\t"
            "lw %[a1], 4(%[p])\n"
            "1:\n\t"
            "lw %[a2], 8(%[p])\n\t"
            "lw %[k], 0(%[kp])\n\t"
            "srl %[w], %[k], 24\n\t"
            WEIGH(a0, 0, 1)
            WEIGH(a1, 2, 3)
            "ext %[w], %[k], 16, 8\n\t"
            SHIFTED_TAP(1)
            "ext %[w], %[k], 8, 8\n\t"
            SHIFTED_TAP(2)
            "andi %[w], %[k], 255\n\t"
            SHIFTED_TAP(3)
            "move %[a0], %[a1]\n\t"
            "move %[a1], %[a2]\n\t"
            "addiu %[kp], %[kp], 4\n\t"
            "bne %[kp], %[end], 1b\n\t"
            "addiu %[p], %[p], 4\n\t"
            "mfhi %[h0], $ac0\n\t"
            "mflo %[l0], $ac0\n\t"
            "mfhi %[h1], $ac1\n\t"
            "mflo %[l1], $ac1\n\t"
            "mfhi %[h2], $ac2\n\t"
            "mflo %[l2], $ac2\n\t"
            "mfhi %[h3], $ac3\n\t"
            "mflo %[l3], $ac3\n\t"
            ".set pop"
            : [h0] "=r"(hi[0]), [l0] "=r"(lo[0]), [h1] "=r"(hi[1]), [l1] "=r"(lo[1]), [h2] "=r"(hi[2]),
              [l2] "=r"(lo[2]), [h3] "=r"(hi[3]), [l3] "=r"(lo[3]), [a0] "=&r"(a0), [a1] "=&r"(a1), [a2] "=&r"(a2),
              [u] "=&r"(u), [t] "=&r"(t), [w] "=&r"(w), [k] "=&r"(k), [p] "+r"(p), [kp] "+r"(kp)
            : [end] "r"(weights + words), [mask] "r"(0xff0000ffu)
            : "hi", "lo", "memory");
}

/* The two sums of an accumulator's 64 bits: bits 24 and up, and bits 0 ... 23. */
static inline u32 high_sum(u32 hi, u32 lo)
{
    return hi << 8 | lo >> 24;
}

static inline u32 low_sum(u32 lo)
{
    return lo & 0xffffff;
}

/* Four results, each at most 255, in the order of their bytes. */
static inline u32 pack(u32 r0, u32 r1, u32 r2, u32 r3)
{
    return r0 << 24 | r1 << 16 | r2 << 8 | r3;
}

/* Stores two words as one double word at an 8-aligned address (big-endian: the
 * first word at the lower address). */
static inline void store_pair(u8 *to, u32 first, u32 second)
{
    __asm__ volatile(".set push\n\t"
                     ".set fp=64\n\t"
                     "mtc1 %[second], $f0\n\t"
                     "mthc1 %[first], $f0\n\t"
                     "sdc1 $f0, 0(%[to])\n\t"
                     ".set pop"
                     :
                     : [first] "r"(first), [second] "r"(second), [to] "r"(to)
                     : "memory", "$f0");
}

void zeph_block(u8 *buffer, const volatile zeph_desc *desc, const u8 *args)
{
    (void)desc;
    /* The host keeps a chunk and its context within 2000 bytes. Results go in whole
     * double words; the bound keeps every read of the last one inside the buffer. */
    int width = zeph_s32(args + BIPLEX_ROWCOL_CHUNK_WIDTH);
    if (width > ZEPH_BUFFER_BYTES - 8 - 4 * words)
        width = ZEPH_BUFFER_BYTES - 8 - 4 * words;
    for (int x = 0; x < width; x += 8) {
        u32 first = 0, second = 0;
        if (total != 0) {
            u32 hi[4], lo[4];
            eight_sums(buffer + x, hi, lo);
            first = pack(rounded(high_sum(hi[0], lo[0])), rounded(low_sum(lo[1])), rounded(high_sum(hi[1], lo[1])),
                         rounded(low_sum(lo[0])));
            second = pack(rounded(high_sum(hi[2], lo[2])), rounded(low_sum(lo[3])), rounded(high_sum(hi[3], lo[3])),
                          rounded(low_sum(lo[2])));
        }
        store_pair(buffer + x, first, second);
    }
}
