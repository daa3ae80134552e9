/* Unsharp-mask combining step over one block: 16 rows of 56 pixels in each half.
 *
 * The source half (bytes 0-1023) holds the original plane, the destination half
 * (1024-2047) the blurred copy; the result replaces the destination half in place.
 * With d = original - blurred: where |d| <= threshold the original pixel is kept,
 * otherwise clamp(original + ((d * amount + 2048) >> 12)), amount in 4096ths.
 *
 * The change for every difference d, 0 where |d| is within the threshold, is a
 * table of halfwords made once per exchange from the argument record. A pixel then
 * costs its two bytes, the difference, one indexed load and the insertion of its
 * sum into the word that is stored. Most sums need no clamp: the four of a word are
 * tested at once and clamped one by one only when one of them leaves 0 ... 255.
 * One load per pixel is the point: on the emulator every load costs about as much
 * as four ALU instructions, and a second table (of clamped sums) would double them.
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

/* change[255 + d] for d = -255 ... 255; |change| <= (255 * 32768 + 2048) >> 12 = 2040. */
static s16 change[511];

static void make_table(s32 amount, s32 threshold)
{
    _Pragma("clang loop unroll(disable)") for (s32 d = -255; d <= 255; ++d) {
        s32 magnitude = d < 0 ? -d : d;
        change[255 + d] = (s16)(magnitude <= threshold ? 0 : (d * amount + 2048) >> 12);
    }
}

/* One indexed halfword load (lhx) from the table's middle entry. */
static inline s32 change_of(s32 d)
{
    s32 v;
    __asm__("lhx %0, %1(%2)" : "=r"(v) : "r"(2 * d), "r"(&change[255]) : );
    return v;
}

static inline u32 clamp_byte(s32 v) { return v < 0 ? 0 : v > 255 ? 255 : (u32)v; }

/* The four results of a word: the original word sw and the blurred word bw. */
static inline u32 combine_word(u32 sw, u32 bw)
{
    const s32 s0 = (s32)(sw >> 24), s1 = (s32)((sw >> 16) & 0xff), s2 = (s32)((sw >> 8) & 0xff), s3 = (s32)(sw & 0xff);
    const s32 r0 = s0 + change_of(s0 - (s32)(bw >> 24));
    const s32 r1 = s1 + change_of(s1 - (s32)((bw >> 16) & 0xff));
    const s32 r2 = s2 + change_of(s2 - (s32)((bw >> 8) & 0xff));
    const s32 r3 = s3 + change_of(s3 - (s32)(bw & 0xff));
    /* Two sums a word in 16-bit lanes: a negative sum sets every bit above its lane's
     * low byte, one above 255 some of those bits, so one mask tests all four. */
    const u32 even = (u32)r0 << 16 | (u32)r2, odd = (u32)r1 << 16 | (u32)r3;
    if (__builtin_expect(((even | odd) & 0xff00ff00u) == 0, 1))
        return even << 8 | odd;
    return clamp_byte(r0) << 24 | clamp_byte(r1) << 16 | clamp_byte(r2) << 8 | clamp_byte(r3);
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
        _Pragma("clang loop unroll(disable)") for (int w = 0; w < words_per_row; ++w)
            zeph_store32(b + 4 * w, combine_word(zeph_load32(s + 4 * w), zeph_load32(b + 4 * w)));
    }
}

void zeph_begin(const u8 *args, int args_len)
{
    (void)args_len;
    make_table(zeph_s16(args + EDGELIFT_ARGS_AMOUNT),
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
