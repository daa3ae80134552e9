/* Unsharp-mask combining step over one block: 16 rows of 56 pixels in each half.
 *
 * The source half (bytes 0-1023) holds the original plane, the destination half
 * (1024-2047) the blurred copy; the result replaces the destination half in place.
 * With d = original - blurred: where |d| <= threshold the original pixel is kept,
 * otherwise clamp(original + ((d * amount + 2048) >> 12)), amount in 4096ths.
 *
 * Both steps are tables made once per exchange from the argument record: for every
 * difference d, the address in the clamp table of the sum 0 + change(d), change(d)
 * being 0 where |d| is within the threshold; the clamp table holds every sum clamped
 * to 0 ... 255. A pixel then costs its two bytes, the difference, two indexed loads
 * (lwx, lbux) and the insertion of its result into the word that is stored.
 *
 * Shift bytes 0-3 give each half's column-0 offset for even and odd rows (4 or 8);
 * both are multiples of 4, so every row is read and written a word at a time. The
 * image runs the control-word loop itself (zeph_begin returns on the stop bit only),
 * so that the registers of its loops are saved once per exchange, not per block. */
#include "edgelift_records.h"
#include "zeph.h"

enum {
    rows_per_block = EDGELIFT_BATCH_ROWS,
    row_bytes = EDGELIFT_ROW_BYTES,
    words_per_row = EDGELIFT_FULL_STRIP / 4,
    dst_half = EDGELIFT_DST_HALF
};

/* |change| <= (255 * 32768 + 2048) >> 12 = 2040, so a sum lies in -2040 ... 2295. */
enum { clamp_bias = 2048, clamp_entries = 2048 + 256 + 2048 };

/* sum_row[255 + d] for d = -255 ... 255: &clamped[clamp_bias + change(d)]. */
static const u8 *sum_row[511];
/* clamped[clamp_bias + v] = v clamped to 0 ... 255, made only where a sum can fall. */
static u8 clamped[clamp_entries] __attribute__((aligned(4)));

static s32 change_for(s32 d, s32 amount, s32 threshold)
{
    s32 magnitude = d < 0 ? -d : d;
    return magnitude <= threshold ? 0 : (d * amount + 2048) >> 12;
}

static void make_tables(s32 amount, s32 threshold)
{
    for (s32 d = -255; d <= 255; ++d)
        sum_row[255 + d] = &clamped[clamp_bias + change_for(d, amount, threshold)];
    s32 reach = change_for(255, amount, 0);
    reach = reach < 0 ? -reach : reach;
    /* Four clamps a store, from the word that holds the least sum, -reach, to the one
     * holding the largest, 255 + reach. */
    _Pragma("clang loop unroll(disable)") for (s32 v = (clamp_bias - reach) & ~3; v <= clamp_bias + 255 + reach;
                                                v += 4) {
        u32 word = 0;
        _Pragma("clang loop unroll(disable)") for (s32 at = v - clamp_bias; at < v - clamp_bias + 4; ++at)
            word = word << 8 | (at < 0 ? 0 : at > 255 ? 255 : (u32)at);
        zeph_store32(&clamped[v], word);
    }
}

/* One result byte: the original s and the blurred b. */
static inline u32 combine(u32 s, u32 b)
{
    return sum_row[255 + (s32)s - (s32)b][s];
}

static inline void combine_block(u8 *buffer)
{
    /* The host sends 4 or 8; any other byte is taken as one of them, so that no row
     * moves outside its half of the buffer. */
    const u32 src_even = 8 - (buffer[0] & 4u), src_odd = 8 - (buffer[1] & 4u);
    const u32 dst_even = 8 - (buffer[2] & 4u), dst_odd = 8 - (buffer[3] & 4u);
    for (int i = 0; i < rows_per_block; ++i) {
        const u8 *s = buffer + row_bytes * i + ((i & 1) ? src_odd : src_even);
        u8 *b = buffer + dst_half + row_bytes * i + ((i & 1) ? dst_odd : dst_even);
        _Pragma("clang loop unroll(disable)") for (int w = 0; w < words_per_row; ++w) {
            u32 sw = zeph_load32(s + 4 * w), bw = zeph_load32(b + 4 * w);
            u32 out = combine(sw >> 24, bw >> 24) << 24 | combine((sw >> 16) & 0xff, (bw >> 16) & 0xff) << 16 |
                      combine((sw >> 8) & 0xff, (bw >> 8) & 0xff) << 8 | combine(sw & 0xff, bw & 0xff);
            zeph_store32(b + 4 * w, out);
        }
    }
}

void zeph_begin(const u8 *args, int args_len)
{
    (void)args_len;
    make_tables(zeph_s16(args + EDGELIFT_ARGS_AMOUNT),
                (s32)(((u32)args[EDGELIFT_ARGS_AUX] << 8) | args[EDGELIFT_ARGS_AUX + 1]));
    for (;;) {
        u32 control = ZEPH_CONTROL;
        if (control & ZEPH_CONTROL_STOP)
            return;
        if (control & ZEPH_CONTROL_READY) {
            combine_block((u8 *)(control & ZEPH_CONTROL_SELECT ? ZEPH_BUFFER1_ADDRESS : ZEPH_BUFFER0_ADDRESS));
            ZEPH_CONTROL = 0;
        }
    }
}

/* The runtime's per-buffer hook: never reached, since zeph_begin answers every
 * buffer and returns only on the stop bit, which ends the runtime's loop at once. */
void zeph_block(u8 *buffer, const volatile zeph_desc *desc, const u8 *args)
{
    (void)buffer;
    (void)desc;
    (void)args;
}
