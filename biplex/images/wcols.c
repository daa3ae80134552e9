/* Column pass of a long kernel (15 to 101 taps): the buffer holds rows + taps - 1
 * rows of 16 bytes; result row r, column x is
 *     (sum_j w[j] * p[r + j][x] + S / 2) / S,   S = sum of the weights,
 * written over row r (an all-zero kernel gives 0).
 *
 * Four columns are summed together, two in each of two DSP accumulators: a sum is
 * at most 101 * 255 * 255 < 2^23, so a 64-bit accumulator holds two sums 24 bits
 * apart without one reaching the other. One maddu adds the products of a weight
 * and two pixels of a row placed at bits 24 and 0 of a word: masking the pixel word
 * a0 a1 a2 a3 with 0xff0000ff keeps (a0, a3), and masking it rotated by 16 keeps
 * (a2, a1). A row of four columns so costs a pixel load, a weight load, three plain
 * ALU instructions and two maddu: the engine that runs the image charges about
 * 0.2 ns for a plain ALU instruction, 0.8 for a load and 0.7 for a maddu, but
 * 1.4-2 ns for each of the DSP's byte-pair reductions and dot products that two
 * pixels a product would need instead. The loop takes two rows a turn, since every
 * turn costs the engine a jump between translated blocks. Row r is read last by
 * result row r, so results overwrite the rows in place, four to a word.
 *
 * The weights are laid out one word per 16 bytes, the buffer's pitch, so that one
 * index steps through the rows and the weights (lwx). An odd tap count is made
 * even by a last tap of weight 0, which reads one row past the block's
 * rows + taps - 1: rows are limited so that this row lies in the buffer, and its
 * weight keeps whatever it holds out of the sums. */
#include "biplex_records.h"
#include "zeph.h"

#define MAX_TAPS 101
#define ROW_BYTES BIPLEX_COLUMN_ROW_BYTES
#define TEXT_OF(x) #x
#define TEXT(x) TEXT_OF(x)

/* One record, so that one base register reaches every field. weights: w[j] at byte
 * 16 * j, like row j of the buffer. */
static struct {
    int taps;    /* even: the count given, rounded up */
    u32 divisor; /* the sum of the weights, 1 for an all-zero kernel (sums 0) */
    u32 bias;    /* half the sum of the weights */
    u32 weights[(MAX_TAPS + 1) * ROW_BYTES / 4];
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
    u32 *weight = k.weights;
    for (int j = 0; j < taps; ++j, weight += ROW_BYTES / 4) {
        *weight = args[BIPLEX_ROWCOL_COEF + j];
        total += *weight;
    }
    /* An odd count's weight-0 tap, which the sums take two rows a turn. */
    *weight = 0;
    k.taps = taps + (taps & 1);
    k.divisor = total ? total : 1;
    k.bias = total / 2;
}

static inline u32 rounded(u32 sum)
{
    return (sum + k.bias) / k.divisor;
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

/* Four results, each at most 255, into one word. */
static inline u32 pack(u32 r0, u32 r1, u32 r2, u32 r3)
{
    __asm__("ins %[word], %[r2], 8, 8\n\t"
            "ins %[word], %[r1], 16, 8\n\t"
            "ins %[word], %[r0], 24, 8"
            : [word] "+r"(r3)
            : [r0] "r"(r0), [r1] "r"(r1), [r2] "r"(r2));
    return r3;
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
            u32 h0, l0, h1, l1, a, t, w;
            int index = 0;
            __asm__(".set push\n\t"
                    ".set noreorder\n\t"
                    "mult $ac0, $zero, $zero\n\t"
                    "mult $ac1, $zero, $zero\n"
                    "1:\n\t"
                    "lwx %[a], %[index](%[p])\n\t"
                    "lwx %[w], %[index](%[k])\n\t"
                    "and %[t], %[a], %[mask]\n\t"
                    "maddu $ac0, %[t], %[w]\n\t"
                    "rotr %[a], %[a], 16\n\t"
                    "and %[a], %[a], %[mask]\n\t"
                    "maddu $ac1, %[a], %[w]\n\t"
                    "lwx %[a], %[index](%[p_next])\n\t"
                    "lwx %[w], %[index](%[k_next])\n\t"
                    "and %[t], %[a], %[mask]\n\t"
                    "maddu $ac0, %[t], %[w]\n\t"
                    "rotr %[a], %[a], 16\n\t"
                    "and %[a], %[a], %[mask]\n\t"
                    "addiu %[index], %[index], 2 * " TEXT(ROW_BYTES) "\n\t"
                    "bne %[index], %[end], 1b\n\t"
                    "maddu $ac1, %[a], %[w]\n\t"
                    "mfhi %[h0], $ac0\n\t"
                    "mflo %[l0], $ac0\n\t"
                    "mfhi %[h1], $ac1\n\t"
                    "mflo %[l1], $ac1\n\t"
                    ".set pop"
                    : [h0] "=r"(h0), [l0] "=r"(l0), [h1] "=r"(h1), [l1] "=r"(l1), [index] "+r"(index), [a] "=&r"(a),
                      [t] "=&r"(t), [w] "=&r"(w)
                    : [p] "r"(row + x), [p_next] "r"(row + x + ROW_BYTES), [k] "r"(k.weights),
                      [k_next] "r"(k.weights + ROW_BYTES / 4), [end] "r"(end), [mask] "r"(0xff0000ffu)
                    : "hi", "lo", "memory");
            /* Accumulator 0 holds columns x and x + 3, accumulator 1 columns x + 2
             * and x + 1. */
            zeph_store32(row + x, pack(rounded(high_sum(h0, l0)), rounded(low_sum(l1)), rounded(high_sum(h1, l1)),
                                       rounded(low_sum(l0))));
        }
    }
}
