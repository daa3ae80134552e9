/* Column pass of a long kernel (15 to 101 taps): the buffer holds rows + taps - 1
 * rows of 16 bytes; result row r, column x is
 *     (sum_j w[j] * p[r + j][x] + S / 2) / S,   S = sum of the weights,
 * written over row r (an all-zero kernel gives 0).
 *
 * Four columns are summed together from one pixel word per row, in the four DSP
 * accumulators: dpau.h.qbl/qbr multiply two byte lanes at once, so each row's weight
 * comes in a word that holds it in lanes 0 and 2, shifted by one lane for lanes 1
 * and 3, which keeps the columns apart. Row r is read last by result row r, so results
 * overwrite the rows in place, four to a word.
 *
 * The loop takes two taps a turn (one index step and branch per two taps; the
 * second tap's row and weight are addressed from bases one row further). An odd
 * tap count is made even by a last tap of weight 0, which reads one row past the
 * block's rows + taps - 1: rows are limited so that this row lies in the buffer, and
 * its weight keeps whatever it holds out of the sums. */
#include "biplex_records.h"
#include "zeph.h"

#define MAX_TAPS 101
#define ROW_BYTES BIPLEX_COLUMN_ROW_BYTES

/* One record, so that one base register reaches every field. lanes: per tap, the
 * weight in lanes 0 and 2 (lane 0 = lowest address, the most significant byte), one
 * tap every 16 bytes like the buffer's rows, so that one index steps through both
 * (lwx). */
static struct {
    int taps;    /* even: the count given, rounded up */
    u32 divisor; /* the sum of the weights, 1 for an all-zero kernel (sums 0) */
    u32 bias;    /* half the sum of the weights */
    u32 lanes[(MAX_TAPS + 1) * ROW_BYTES / 4];
} k;

void zeph_begin(const u8 *args, int args_len)
{
    (void)args_len;
    int taps = zeph_s32(args + BIPLEX_ROWCOL_TAPS);
    if (taps > MAX_TAPS)
        taps = MAX_TAPS;
    if (taps < 1) /* no kernel: one zero tap, results 0 */
        taps = 1;
    u32 total = 0;
    u32 *lane = k.lanes;
    for (int j = 0; j < taps; ++j, lane += ROW_BYTES / 4) {
        u32 w = args[BIPLEX_ROWCOL_COEF + j];
        total += w;
        *lane = (w << 24) | (w << 8);
    }
    *lane = 0; /* the weight-0 tap that makes the count even */
    k.taps = taps + (taps & 1);
    k.divisor = total ? total : 1;
    k.bias = total / 2;
}

static inline u32 rounded(u32 sum)
{
    return (sum + k.bias) / k.divisor;
}

void zeph_block(u8 *buffer, const volatile zeph_desc *desc, const u8 *args)
{
    (void)args;
    const int taps = k.taps;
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
                    "dpau.h.qbr $ac3, %[pixels], %[b]\n\t"
                    "lwx %[pixels], %[index](%[p_next])\n\t"
                    "lwx %[a], %[index](%[k_next])\n\t"
                    "srl %[b], %[a], 8\n\t"
                    "dpau.h.qbl $ac0, %[pixels], %[a]\n\t"
                    "dpau.h.qbr $ac2, %[pixels], %[a]\n\t"
                    "dpau.h.qbl $ac1, %[pixels], %[b]\n\t"
                    "addiu %[index], %[index], 32\n\t"
                    "bne %[index], %[end], 1b\n\t"
                    "dpau.h.qbr $ac3, %[pixels], %[b]\n\t"
                    "mflo %[s0], $ac0\n\t"
                    "mflo %[s1], $ac1\n\t"
                    "mflo %[s2], $ac2\n\t"
                    "mflo %[s3], $ac3\n\t"
                    ".set pop"
                    : [s0] "=r"(s0), [s1] "=r"(s1), [s2] "=r"(s2), [s3] "=r"(s3), [index] "+r"(index),
                      [pixels] "=&r"(pixels), [a] "=&r"(a), [b] "=&r"(b)
                    : [p] "r"(row + x), [p_next] "r"(row + x + ROW_BYTES), [k] "r"(k.lanes),
                      [k_next] "r"(k.lanes + ROW_BYTES / 4), [end] "r"(end)
                    : "hi", "lo", "memory");
            zeph_store32(row + x, (rounded(s0) << 24) | (rounded(s1) << 16) | (rounded(s2) << 8) | rounded(s3));
        }
    }
}
