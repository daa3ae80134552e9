/* Row pass of a long kernel (15 to 101 taps): the buffer holds taps - 1 + cw
 * consecutive source bytes of one row; result x (x = 0 ... cw - 1) is
 *     (sum_i w[i] * p[x + i] + S / 2) / S,   S = sum of the weights,
 * written over byte x (an all-zero kernel gives 0).
 *
 * Four results x = 4a ... 4a + 3 are summed together from the aligned pixel words
 * from byte 4a on, in the four DSP accumulators, each against its own copy of the
 * weights shifted by 0 ... 3 bytes (dpau.h.qbl/qbr multiply and add two byte pairs
 * at once). Result x reads nothing below byte x, so results overwrite their bytes in
 * place, eight at a time (sdc1 from an FPU register). */
#include "biplex_records.h"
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
    int taps = zeph_s32(args + BIPLEX_ROWCOL_TAPS);
    if (taps > MAX_TAPS)
        taps = MAX_TAPS;
    if (taps < 0) /* no kernel: the sums stay 0 and at least one word is summed */
        taps = 0;
    u8 *table = (u8 *)shifted;
    total = 0;
    for (int i = 0; i < taps; ++i) {
        u8 w = args[BIPLEX_ROWCOL_COEF + i];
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

/* Four results x ... x + 3, packed into a word (result x in the first byte). The
 * pixel words and the four tables advance together, so one index steps through all
 * of them (lwx). */
static inline u32 four_results(const u8 *p)
{
    u32 s0, s1, s2, s3, pixels, w0, w1, w2, w3;
    int index = 0;
    __asm__(".set push\n\t"
            ".set noreorder\n\t"
            "mult $ac0, $zero, $zero\n\t"
            "mult $ac1, $zero, $zero\n\t"
            "mult $ac2, $zero, $zero\n\t"
            "mult $ac3, $zero, $zero\n"
            "1:\n\t"
            "lwx %[pixels], %[index](%[p])\n\t"
            "lwx %[w0], %[index](%[k0])\n\t"
            "lwx %[w1], %[index](%[k1])\n\t"
            "lwx %[w2], %[index](%[k2])\n\t"
            "lwx %[w3], %[index](%[k3])\n\t"
            "dpau.h.qbl $ac0, %[pixels], %[w0]\n\t"
            "dpau.h.qbr $ac0, %[pixels], %[w0]\n\t"
            "dpau.h.qbl $ac1, %[pixels], %[w1]\n\t"
            "dpau.h.qbr $ac1, %[pixels], %[w1]\n\t"
            "dpau.h.qbl $ac2, %[pixels], %[w2]\n\t"
            "dpau.h.qbr $ac2, %[pixels], %[w2]\n\t"
            "dpau.h.qbl $ac3, %[pixels], %[w3]\n\t"
            "addiu %[index], %[index], 4\n\t"
            "bne %[index], %[end], 1b\n\t"
            "dpau.h.qbr $ac3, %[pixels], %[w3]\n\t"
            "mflo %[s0], $ac0\n\t"
            "mflo %[s1], $ac1\n\t"
            "mflo %[s2], $ac2\n\t"
            "mflo %[s3], $ac3\n\t"
            ".set pop"
            : [s0] "=r"(s0), [s1] "=r"(s1), [s2] "=r"(s2), [s3] "=r"(s3), [index] "+r"(index),
              [pixels] "=&r"(pixels), [w0] "=&r"(w0), [w1] "=&r"(w1), [w2] "=&r"(w2), [w3] "=&r"(w3)
            : [p] "r"(p), [k0] "r"(shifted[0]), [k1] "r"(shifted[1]), [k2] "r"(shifted[2]), [k3] "r"(shifted[3]),
              [end] "r"(4 * words)
            : "hi", "lo", "memory");
    return (rounded(s0) << 24) | (rounded(s1) << 16) | (rounded(s2) << 8) | rounded(s3);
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
            first = four_results(buffer + x);
            second = four_results(buffer + x + 4);
        }
        store_pair(buffer + x, first, second);
    }
}
