/* hscale: 16 output columns of 32 buffer rows per data block.
 *
 * A batch record (tag 1) gives each column the byte offset of its first tap within
 * a buffer row and its phase block of eight Q15 lanes. Every later data block (tag 2)
 * holds source rows 64 bytes apart; result byte g of row i is
 * clamp((sum of lane k * row byte (offset g + k) + 16384) >> 15) and goes to byte g
 * of the same row. A row's 16 results are built in registers and stored as two
 * doublewords only after all of them are made, since they overwrite the row's first
 * bytes. */
#include "resample_records.h"
#include "zeph.h"

#define COLUMNS 16
#define ROWS RESAMPLE_BUFFER_ROWS
#define ROW_BYTES RESAMPLE_ROW_BYTES

/* Bytes a column's window reads from a row: 4 up to four taps, else 8. */
static u32 window;
/* Per column: where its window starts in a row, and its eight Q15 lanes in pairs,
 * the first lane of a pair in the top half. */
static struct column {
    u32 start;
    u32 lanes[4];
    u32 unused[3];
} columns[COLUMNS];

typedef short v2i16 __attribute__((vector_size(4)));
typedef signed char v4i8 __attribute__((vector_size(4)));

/* A column whose window would run past the row's end reads the last window that
 * fits instead, its lanes moved along to match, so nothing outside the row is read.
 * With a span of at most 64 only lanes beyond the tap count, which are 0, fall off. */
static void take_record(const u8 *record, const u8 *args)
{
    s32 taps = zeph_s32(args + RESAMPLE_ARGS_TAP_COUNT);
    window = taps > 4 ? 8 : 4;
    u32 last = ROW_BYTES - window;
#pragma clang loop unroll(disable)
    for (int g = 0; g < COLUMNS; ++g) {
        u32 offset = record[RESAMPLE_BATCH_OFFSETS + g];
        u32 shift = offset > last ? offset - last : 0;
        const u16 *phase = (const u16 *)(record + RESAMPLE_BATCH_SLOTS + RESAMPLE_PHASE_BLOCK_BYTES * g);
        columns[g].start = offset - shift;
#pragma clang loop unroll(disable)
        for (u32 k = 0; k < 8; k += 2) {
            u32 first = k >= shift ? phase[k - shift] : 0;
            u32 second = k + 1 >= shift ? phase[k + 1 - shift] : 0;
            columns[g].lanes[k / 2] = first << 16 | second;
        }
    }
}

/* One pixel of column c from its window in the row: the window's bytes (an unaligned
 * big-endian word load, first byte on top) widened to pairs and weighed by the lane
 * pairs in $ac1. The result is clamp(sum + 16384 >> 15) << 7 in the top half: the
 * rounded sum, shifted left by 23 with saturation, holds it saturated to 16 bits. */
#define WEIGH_WORD(at, pair)                                                                                           \
    "lwl %[w], " #at "(%[p])\n\t"                                                                                     \
    "lwr %[w], " #at "+3(%[p])\n\t"                                                                                   \
    "preceu.ph.qbl %[h], %[w]\n\t"                                                                                   \
    "dpa.w.ph $ac1, %[h], %[l" #pair "]\n\t"                                                                          \
    "preceu.ph.qbr %[h], %[w]\n\t"                                                                                   \
    "dpa.w.ph $ac1, %[h], %[l" #pair "b]\n\t"

static inline u32 pixel4(const u8 *row, const struct column *c)
{
    const u8 *p = row + c->start;
    const u32 *l = c->lanes;
    u32 w, h, out;
    __asm__("mult $ac1, $zero, $zero\n\t" WEIGH_WORD(0, 0) "extr_r.w %[out], $ac1, 15\n\t"
            "shll_s.w %[out], %[out], 23\n\t"
            : [w] "=&r"(w), [h] "=&r"(h), [out] "=r"(out)
            : [p] "r"(p), [l0] "r"(l[0]), [l0b] "r"(l[1])
            : "$ac1hi", "$ac1lo");
    return out;
}

static inline u32 pixel8(const u8 *row, const struct column *c)
{
    const u8 *p = row + c->start;
    const u32 *l = c->lanes;
    u32 w, h, out;
    __asm__("mult $ac1, $zero, $zero\n\t" WEIGH_WORD(0, 0) WEIGH_WORD(4, 1) "extr_r.w %[out], $ac1, 15\n\t"
            "shll_s.w %[out], %[out], 23\n\t"
            : [w] "=&r"(w), [h] "=&r"(h), [out] "=r"(out)
            : [p] "r"(p), [l0] "r"(l[0]), [l0b] "r"(l[1]), [l1] "r"(l[2]), [l1b] "r"(l[3])
            : "$ac1hi", "$ac1lo");
    return out;
}

/* Two words to an 8-byte aligned address with one store: the engine charges per
 * store, not per byte. The FPU register takes the first word in its top half, which
 * a big-endian doubleword store puts first. */
static inline void store_pair(u8 *p, u32 first, u32 second)
{
    __asm__ volatile(".set push\n\t"
                     ".set hardfloat\n\t"
                     ".set fp=64\n\t"
                     "mtc1 %[second], $f0\n\t"
                     "mthc1 %[first], $f0\n\t"
                     "sdc1 $f0, 0(%[p])\n\t"
                     ".set pop\n\t"
                     :
                     : [p] "r"(p), [first] "r"(first), [second] "r"(second)
                     : "$f0", "memory");
}

/* The 16 results of one row, four columns to a big-endian word: pairs of pixels' top
 * halves (bits 14..7 the byte), then four bytes, a negative half giving 0 and one
 * above 0x7f80 giving 255. The words pass through w0 to w3 and are stored only when
 * the whole row is made, since they overwrite its first bytes. */
#define ROW_OF(pixel)                                                                                                  \
    u32 w0 = 0, w1 = 0, w2 = 0, w3 = 0;                                                                                \
    _Pragma("clang loop unroll(disable)")                                                                              \
    for (const struct column *c = columns; c < columns + COLUMNS; c += 4) {                                            \
        v2i16 left = __builtin_mips_precrq_ph_w((int)pixel(row, c), (int)pixel(row, c + 1));                           \
        v2i16 right = __builtin_mips_precrq_ph_w((int)pixel(row, c + 2), (int)pixel(row, c + 3));                      \
        w0 = w1;                                                                                                       \
        w1 = w2;                                                                                                       \
        w2 = w3;                                                                                                       \
        w3 = (u32)__builtin_mips_precrqu_s_qb_ph(left, right);                                                         \
    }                                                                                                                  \
    store_pair(row, w0, w1);                                                                                           \
    store_pair(row + 8, w2, w3);

static __attribute__((noinline)) void row4(u8 *row)
{
    ROW_OF(pixel4)
}

static __attribute__((noinline)) void row8(u8 *row)
{
    ROW_OF(pixel8)
}

void zeph_block(u8 *buffer, const volatile zeph_desc *desc, const u8 *args)
{
    if (desc->tag == 1) {
        take_record(buffer, args);
        return;
    }
    void (*row_of)(u8 *) = window == 8 ? row8 : row4;
#pragma clang loop unroll(disable)
    for (u8 *row = buffer; row < buffer + ROWS * ROW_BYTES; row += ROW_BYTES)
        row_of(row);
}
