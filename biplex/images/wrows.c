/* Row pass of a long kernel (15 to 101 taps): the buffer holds taps - 1 + cw
 * consecutive source bytes of one row; result x (x = 0 ... cw - 1) is
 *     (sum_i w[i] * p[x + i] + S / 2) / S,   S = sum of the weights,
 * written over byte x (an all-zero kernel gives 0).
 *
 * Four results x = 4a ... 4a + 3 are summed together from the aligned pixel words
 * from byte 4a on, in the four DSP accumulators, each against its own copy of the
 * weights shifted by 0 ... 3 bytes (dpau.h.qbl/qbr multiply and add two byte pairs
 * at once). Result x reads nothing below byte x, so the four results overwrite their
 * bytes in place as one word. */
#include "zeph.h"

#define MAX_TAPS 101
/* Words of a shifted weight table: the kernel plus up to 3 bytes of shift, rounded
 * up to whole words. */
#define TABLE_WORDS 26
#define TABLE_BYTES (4 * TABLE_WORDS)

/* shifted[b] holds weight i at byte b + i, zeros elsewhere. */
static u32 shifted[4][TABLE_WORDS];
static int words;
static u32 total;

void zeph_begin(const u8 *args, int args_len)
{
    (void)args_len;
    int taps = zeph_s32(args + 4);
    if (taps > MAX_TAPS)
        taps = MAX_TAPS;
    u8 *table = (u8 *)shifted;
    total = 0;
    for (int i = 0; i < taps; ++i) {
        u8 w = args[16 + i];
        total += w;
        for (int b = 0; b < 4; ++b)
            table[b * TABLE_BYTES + b + i] = w;
    }
    words = (taps + 3 + 3) / 4;
}

static inline u32 rounded(u32 sum)
{
    return (sum + total / 2) / total;
}

void zeph_block(u8 *buffer, const volatile zeph_desc *desc, const u8 *args)
{
    (void)desc;
    int width = zeph_s32(args + 8);
    if (width > 2000)
        width = 2000;
    if (total == 0) {
        for (int x = 0; x < width; x += 4)
            zeph_store32(buffer + x, 0);
        return;
    }
    for (int x = 0; x < width; x += 4) {
        u32 s0, s1, s2, s3;
        const u8 *p = buffer + x;
        const u32 *k = shifted[0];
        int n = words;
        u32 pixels, w0, w1, w2, w3;
        __asm__(".set push\n\t"
                ".set noreorder\n\t"
                "mult $ac0, $zero, $zero\n\t"
                "mult $ac1, $zero, $zero\n\t"
                "mult $ac2, $zero, $zero\n\t"
                "mult $ac3, $zero, $zero\n"
                "1:\n\t"
                "lw %[pixels], 0(%[p])\n\t"
                "lw %[w0], 0(%[k])\n\t"
                "lw %[w1], %[t1](%[k])\n\t"
                "lw %[w2], %[t2](%[k])\n\t"
                "lw %[w3], %[t3](%[k])\n\t"
                "dpau.h.qbl $ac0, %[pixels], %[w0]\n\t"
                "dpau.h.qbr $ac0, %[pixels], %[w0]\n\t"
                "dpau.h.qbl $ac1, %[pixels], %[w1]\n\t"
                "dpau.h.qbr $ac1, %[pixels], %[w1]\n\t"
                "dpau.h.qbl $ac2, %[pixels], %[w2]\n\t"
                "dpau.h.qbr $ac2, %[pixels], %[w2]\n\t"
                "dpau.h.qbl $ac3, %[pixels], %[w3]\n\t"
                "dpau.h.qbr $ac3, %[pixels], %[w3]\n\t"
                "addiu %[n], %[n], -1\n\t"
                "addiu %[p], %[p], 4\n\t"
                "bnez %[n], 1b\n\t"
                "addiu %[k], %[k], 4\n\t"
                "mflo %[s0], $ac0\n\t"
                "mflo %[s1], $ac1\n\t"
                "mflo %[s2], $ac2\n\t"
                "mflo %[s3], $ac3\n\t"
                ".set pop"
                : [s0] "=r"(s0), [s1] "=r"(s1), [s2] "=r"(s2), [s3] "=r"(s3), [p] "+r"(p), [k] "+r"(k),
                  [n] "+r"(n), [pixels] "=&r"(pixels), [w0] "=&r"(w0), [w1] "=&r"(w1), [w2] "=&r"(w2),
                  [w3] "=&r"(w3)
                : [t1] "i"(TABLE_BYTES), [t2] "i"(2 * TABLE_BYTES), [t3] "i"(3 * TABLE_BYTES)
                : "hi", "lo", "memory");
        zeph_store32(buffer + x, (rounded(s0) << 24) | (rounded(s1) << 16) | (rounded(s2) << 8) | rounded(s3));
    }
}
