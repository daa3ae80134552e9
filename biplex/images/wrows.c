/* Row pass of a long kernel (15 to 101 taps): the buffer holds taps - 1 + cw
 * consecutive source bytes of one row; result x (x = 0 ... cw - 1) is
 *     (sum_i w[i] * p[x + i] + S / 2) / S,   S = sum of the weights,
 * written over byte x (an all-zero kernel gives 0).
 *
 * Eight results y ... y + 7 are summed together, two in each of the four DSP
 * accumulators: a sum is at most 101 * 255 * 255 < 2^23, so a 64-bit accumulator
 * holds two sums 24 bits apart without one reaching the other. Accumulator c holds
 * results y + 2c and y + 2c + 1, so that for tap i one maddu weighs the word
 * x(n) = p[n] << 24 | p[n + 1], n = y + 2c + i, for both. Each x(n) serves four
 * pairs of tap and accumulator: a turn of the loop weighs four taps, makes four new
 * words x from the pixel words by ext, srl and ins and keeps six from the turn
 * before, and takes the four taps' weights from one word. Every instruction of the
 * loop is a plain ALU one, a load or a maddu: the engine that runs the image
 * charges about 0.2 ns for a plain ALU instruction, 0.8 for a load and 0.7 for a
 * maddu, but about 1.9 ns for each DSP dot product of two byte pairs; the sixteen
 * maddus of a turn set its time, the rest overlaps with them on the host.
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

/* x(n) = p[n] << 24 | p[n + 1], from the pixel word a or the words a and b: pixels
 * 0 and 1 of a, 1 and 2, 2 and 3, and pixel 3 of a with pixel 0 of b. */
#define PAIR_01(x, a) "ext %[" #x "], %[" #a "], 16, 8\n\t" "srl %[t], %[" #a "], 24\n\t" "ins %[" #x "], %[t], 24, 8\n\t"
#define PAIR_12(x, a) "ext %[" #x "], %[" #a "], 8, 8\n\t" "ext %[t], %[" #a "], 16, 8\n\t" "ins %[" #x "], %[t], 24, 8\n\t"
#define PAIR_23(x, a) "andi %[" #x "], %[" #a "], 255\n\t" "ext %[t], %[" #a "], 8, 8\n\t" "ins %[" #x "], %[t], 24, 8\n\t"
#define PAIR_30(x, a, b) "srl %[" #x "], %[" #b "], 24\n\t" "ins %[" #x "], %[" #a "], 24, 8\n\t"
/* Tap t of the four results pairs: accumulator c weighs x(base + 2c + t). */
#define TAP(x0, x1, x2, x3)                                                              \
    "maddu $ac0, %[" #x0 "], %[w]\n\t"                                                   \
    "maddu $ac1, %[" #x1 "], %[w]\n\t"                                                   \
    "maddu $ac2, %[" #x2 "], %[w]\n\t"                                                   \
    "maddu $ac3, %[" #x3 "], %[w]\n\t"

/* The sums of results y ... y + 7 from the pixel words at p = y: hi and lo words of
 * the four accumulators; accumulator c holds result y + 2c in its high sum and
 * y + 2c + 1 in its low one. A turn of the loop weighs four taps, 4k ... 4k + 3,
 * from base = y + 4k: accumulator c at tap 4k + t weighs x(base + 2c + t), so the
 * turn reads x(base) ... x(base + 9). The last six become the next turn's first
 * six; the turn makes the four new ones from the word at base + 4, kept, and the
 * word at base + 8, loaded. The results' words double as x(base) ... x(base + 7). */
static inline void eight_sums(const u8 *p, u32 *hi, u32 *lo)
{
    u32 a1, a2, x8, x9, t, w, k;
    const u32 *kp = weights;
    __asm__(".set push\n\t"
            ".set noreorder\n\t"
            "mult $ac0, $zero, $zero\n\t"
            "mult $ac1, $zero, $zero\n\t"
            "mult $ac2, $zero, $zero\n\t"
            "mult $ac3, $zero, $zero\n\t"
            "lw %[a2], 0(%[p])\n\t"
            "lw %[a1], 4(%[p])\n\t"
            PAIR_01(x0, a2)
            PAIR_12(x1, a2)
            PAIR_23(x2, a2)
            PAIR_30(x3, a2, a1)
            PAIR_01(x4, a1)
            PAIR_12(x5, a1)
            "1:\n\t"
            "lw %[a2], 8(%[p])\n\t"
            "lw %[k], 0(%[kp])\n\t"
            PAIR_23(x6, a1)
            PAIR_30(x7, a1, a2)
            PAIR_01(x8, a2)
            PAIR_12(x9, a2)
            "srl %[w], %[k], 24\n\t"
            TAP(x0, x2, x4, x6)
            "ext %[w], %[k], 16, 8\n\t"
            TAP(x1, x3, x5, x7)
            "ext %[w], %[k], 8, 8\n\t"
            TAP(x2, x4, x6, x8)
            "andi %[w], %[k], 255\n\t"
            TAP(x3, x5, x7, x9)
            "move %[x0], %[x4]\n\t"
            "move %[x1], %[x5]\n\t"
            "move %[x2], %[x6]\n\t"
            "move %[x3], %[x7]\n\t"
            "move %[x4], %[x8]\n\t"
            "move %[x5], %[x9]\n\t"
            "move %[a1], %[a2]\n\t"
            "addiu %[kp], %[kp], 4\n\t"
            "bne %[kp], %[end], 1b\n\t"
            "addiu %[p], %[p], 4\n\t"
            "mfhi %[x0], $ac0\n\t"
            "mflo %[x1], $ac0\n\t"
            "mfhi %[x2], $ac1\n\t"
            "mflo %[x3], $ac1\n\t"
            "mfhi %[x4], $ac2\n\t"
            "mflo %[x5], $ac2\n\t"
            "mfhi %[x6], $ac3\n\t"
            "mflo %[x7], $ac3\n\t"
            ".set pop"
            : [x0] "=&r"(hi[0]), [x1] "=&r"(lo[0]), [x2] "=&r"(hi[1]), [x3] "=&r"(lo[1]), [x4] "=&r"(hi[2]),
              [x5] "=&r"(lo[2]), [x6] "=&r"(hi[3]), [x7] "=&r"(lo[3]), [x8] "=&r"(x8), [x9] "=&r"(x9),
              [a1] "=&r"(a1), [a2] "=&r"(a2), [t] "=&r"(t), [w] "=&r"(w), [k] "=&r"(k), [p] "+r"(p), [kp] "+r"(kp)
            : [end] "r"(weights + words)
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
            first = pack(rounded(high_sum(hi[0], lo[0])), rounded(low_sum(lo[0])), rounded(high_sum(hi[1], lo[1])),
                         rounded(low_sum(lo[1])));
            second = pack(rounded(high_sum(hi[2], lo[2])), rounded(low_sum(lo[2])), rounded(high_sum(hi[3], lo[3])),
                          rounded(low_sum(lo[3])));
        }
        store_pair(buffer + x, first, second);
    }
}
