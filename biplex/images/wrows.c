/* Row pass of a long kernel (15 to 101 taps): the buffer holds taps - 1 + cw
 * consecutive source bytes of one row; result x (x = 0 ... cw - 1) is
 *     (sum_i w[i] * p[x + i] + S / 2) / S,   S = sum of the weights,
 * written over byte x (an all-zero kernel gives 0). Byte x is read last by result x,
 * so results overwrite the row in place, four to a word. */
#include "zeph.h"

#define MAX_TAPS 101

static u32 weights[MAX_TAPS];
static int taps;
static u32 total;

void zeph_begin(const u8 *args, int args_len)
{
    (void)args_len;
    taps = zeph_s32(args + 4);
    if (taps > MAX_TAPS)
        taps = MAX_TAPS;
    total = 0;
    for (int i = 0; i < taps; ++i) {
        weights[i] = args[16 + i];
        total += weights[i];
    }
}

static inline u32 weighted(const u8 *p)
{
    u32 sum = total / 2;
    for (int i = 0; i < taps; ++i)
        sum += weights[i] * p[i];
    return sum / total;
}

void zeph_block(u8 *buffer, const volatile zeph_desc *desc, const u8 *args)
{
    (void)desc;
    int width = zeph_s32(args + 8);
    if (width > 2000)
        width = 2000;
    u32 *out = (u32 *)buffer;
    for (int x = 0; x < width; x += 4) {
        u32 word = 0;
        if (total != 0)
            word = (weighted(buffer + x) << 24) | (weighted(buffer + x + 1) << 16) |
                   (weighted(buffer + x + 2) << 8) | weighted(buffer + x + 3);
        *out++ = word;
    }
}
