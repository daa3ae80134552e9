/* Column pass of a long kernel (15 to 101 taps): the buffer holds rows + taps - 1
 * rows of 16 bytes; result row r, column x is
 *     (sum_j w[j] * p[r + j][x] + S / 2) / S,   S = sum of the weights,
 * written over row r (an all-zero kernel gives 0).
 *
 * Four columns are summed together in the four DSP accumulators, two taps a turn
 * from one pixel word of each of the two rows: the words a0 a1 a2 a3 and b0 b1 b2 b3
 * are interleaved by two rounds of precision reductions (precrq.qb.ph, precr.qb.ph)
 * into a0 b0 a1 b1 and a2 b2 a3 b3, and dpau.h.qbl/qbr weigh each column's two
 * pixels against the weight pair (w[j], w[j + 1]), held twice in one word. Row r is
 * read last by result row r, so results overwrite the rows in place, four to a word.
 *
 * The weight pairs are laid out at the buffer's 32-byte pitch of two rows, so that
 * one index steps through the rows and the pairs (lwx). An odd tap count is made
 * even by a last tap of weight 0, which reads one row past the block's
 * rows + taps - 1: rows are limited so that this row lies in the buffer, and its
 * weight keeps whatever it holds out of the sums. */
#include "biplex_records.h"
#include "zeph.h"

#define MAX_TAPS 101
#define ROW_BYTES BIPLEX_COLUMN_ROW_BYTES

/* One record, so that one base register reaches every field. pairs: for taps j and
 * j + 1 (j even) the bytes w[j], w[j + 1], w[j], w[j + 1], at byte 16 * j like row j
 * of the buffer. */
static struct {
    int taps;    /* even: the count given, rounded up */
    u32 divisor; /* the sum of the weights, 1 for an all-zero kernel (sums 0) */
    u32 bias;    /* half the sum of the weights */
    u32 pairs[(MAX_TAPS + 1) * ROW_BYTES / 4];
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
    u32 *pair = k.pairs;
    for (int j = 0; j < taps; j += 2, pair += 2 * ROW_BYTES / 4) {
        /* An odd count's last pair ends with the weight-0 tap. */
        u32 first = args[BIPLEX_ROWCOL_COEF + j], second = j + 1 < taps ? args[BIPLEX_ROWCOL_COEF + j + 1] : 0;
        total += first + second;
        u32 two = first << 8 | second;
        *pair = two << 16 | two;
    }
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
    /* Rows by pointer alone: the loop keeps no register it need not. */
    for (u8 *row = buffer, *last = buffer + ROW_BYTES * rows; row < last; row += ROW_BYTES) {
        for (int x = 0; x < width; x += 4) {
            u32 s0, s1, s2, s3, a, b, w, even;
            int index = 0;
            __asm__(".set push\n\t"
                    ".set noreorder\n\t"
                    "mult $ac0, $zero, $zero\n\t"
                    "mult $ac1, $zero, $zero\n\t"
                    "mult $ac2, $zero, $zero\n\t"
                    "mult $ac3, $zero, $zero\n"
                    "1:\n\t"
                    "lwx %[a], %[index](%[p])\n\t"
                    "lwx %[b], %[index](%[p_next])\n\t"
                    "lwx %[w], %[index](%[k])\n\t"
                    "precrq.qb.ph %[even], %[a], %[b]\n\t"
                    "precr.qb.ph %[b], %[a], %[b]\n\t"
                    "precrq.qb.ph %[a], %[even], %[b]\n\t"
                    "precr.qb.ph %[b], %[even], %[b]\n\t"
                    "dpau.h.qbl $ac0, %[a], %[w]\n\t"
                    "dpau.h.qbr $ac1, %[a], %[w]\n\t"
                    "dpau.h.qbl $ac2, %[b], %[w]\n\t"
                    "addiu %[index], %[index], 32\n\t"
                    "bne %[index], %[end], 1b\n\t"
                    "dpau.h.qbr $ac3, %[b], %[w]\n\t"
                    "mflo %[s0], $ac0\n\t"
                    "mflo %[s1], $ac1\n\t"
                    "mflo %[s2], $ac2\n\t"
                    "mflo %[s3], $ac3\n\t"
                    ".set pop"
                    : [s0] "=r"(s0), [s1] "=r"(s1), [s2] "=r"(s2), [s3] "=r"(s3), [index] "+r"(index), [a] "=&r"(a),
                      [b] "=&r"(b), [w] "=&r"(w), [even] "=&r"(even)
                    : [p] "r"(row + x), [p_next] "r"(row + x + ROW_BYTES), [k] "r"(k.pairs), [end] "r"(end)
                    : "hi", "lo", "memory");
            /* Each result is at most 255, so insertions build the word. */
            u32 word = rounded(s3);
            __asm__("ins %[word], %[r2], 8, 8\n\t"
                    "ins %[word], %[r1], 16, 8\n\t"
                    "ins %[word], %[r0], 24, 8"
                    : [word] "+r"(word)
                    : [r0] "r"(rounded(s0)), [r1] "r"(rounded(s1)), [r2] "r"(rounded(s2)));
            zeph_store32(row + x, word);
        }
    }
}
