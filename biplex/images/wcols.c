/* Column pass of a long kernel (15 to 101 taps): the buffer holds rows + taps - 1
 * rows of 16 bytes; result row r, column x is
 *     (sum_j w[j] * p[r + j][x] + S / 2) / S,   S = sum of the weights,
 * written over row r (an all-zero kernel gives 0).
 *
 * Four columns are summed together from one pixel word per row, in the four DSP
 * accumulators: dpau.h.qbl/qbr multiply two byte lanes at once, so each row's weight
 * comes in a word that holds it in lanes 0 and 2, shifted by one lane for lanes 1
 * and 3, which keeps the columns apart. Row r is read last by result row r, so results
 * overwrite the rows in place, four to a word. */
#include "zeph.h"

#define MAX_TAPS 101
#define ROW_BYTES 16

/* Per tap: the weight in lanes 0 and 2 (lane 0 = lowest address, the most
 * significant byte), one tap every 16 bytes like the buffer's rows, so that one
 * index steps through both (lwx). */
static u32 lanes[MAX_TAPS * ROW_BYTES / 4];
static int taps;
static u32 divisor; /* the sum of the weights, 1 for an all-zero kernel (sums 0) */
static u32 bias;    /* half the sum of the weights */

void zeph_begin(const u8 *args, int args_len)
{
    (void)args_len;
    taps = zeph_s32(args + 4);
    if (taps > MAX_TAPS)
        taps = MAX_TAPS;
    if (taps < 1) /* no kernel: one zero tap, results 0 */
        taps = 1;
    u32 total = 0;
    for (int j = 0; j < taps; ++j) {
        u32 w = args[16 + j];
        total += w;
        lanes[j * ROW_BYTES / 4] = (w << 24) | (w << 8);
    }
    divisor = total ? total : 1;
    bias = total / 2;
}

static inline u32 rounded(u32 sum)
{
    return (sum + bias) / divisor;
}

void zeph_block(u8 *buffer, const volatile zeph_desc *desc, const u8 *args)
{
    (void)args;
    const int end = ROW_BYTES * taps;
    int rows = desc->rows;
    if (rows + taps - 1 > ZEPH_BUFFER_BYTES / ROW_BYTES)
        rows = ZEPH_BUFFER_BYTES / ROW_BYTES - taps + 1;
    /* Whole words: the columns past the block's width are computed and not read. */
    int width = desc->width;
    for (int r = 0; r < rows; ++r) {
        u8 *row = buffer + ROW_BYTES * r;
        for (int x = 0; x < width; x += 4) {
            u32 s0, s1, s2, s3, pixels, a, b;
            int index = 0;
            __asm__(".set push\n\t"
                    ".set noreorder\n\t"
                    "mult $ac0, $zero, $zero\n\t"
                    "mult $ac1, $zero, $zero\n\t"
                    "mult $ac2, $zero, $zero\n\t"
                    "mult $ac3, $zero, $zero\n"
                    "1:\n\t"
                    "lwx %[pixels], %[index](%[p])\n\t"
                    "lwx %[a], %[index](%[k])\n\t"
                    "srl %[b], %[a], 8\n\t"
                    "dpau.h.qbl $ac0, %[pixels], %[a]\n\t"
                    "dpau.h.qbr $ac2, %[pixels], %[a]\n\t"
                    "dpau.h.qbl $ac1, %[pixels], %[b]\n\t"
                    "addiu %[index], %[index], 16\n\t"
                    "bne %[index], %[end], 1b\n\t"
                    "dpau.h.qbr $ac3, %[pixels], %[b]\n\t"
                    "mflo %[s0], $ac0\n\t"
                    "mflo %[s1], $ac1\n\t"
                    "mflo %[s2], $ac2\n\t"
                    "mflo %[s3], $ac3\n\t"
                    ".set pop"
                    : [s0] "=r"(s0), [s1] "=r"(s1), [s2] "=r"(s2), [s3] "=r"(s3), [index] "+r"(index),
                      [pixels] "=&r"(pixels), [a] "=&r"(a), [b] "=&r"(b)
                    : [p] "r"(row + x), [k] "r"(lanes), [end] "r"(end)
                    : "hi", "lo", "memory");
            zeph_store32(row + x, (rounded(s0) << 24) | (rounded(s1) << 16) | (rounded(s2) << 8) | rounded(s3));
        }
    }
}
