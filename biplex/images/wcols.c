/* Column pass of a long kernel (15 to 101 taps): the buffer holds rows + taps - 1
 * rows of 16 bytes; result row r, column x is
 *     (sum_j w[j] * p[r + j][x] + S / 2) / S,   S = sum of the weights,
 * written over row r (an all-zero kernel gives 0). Row r is read last by result
 * row r, so results overwrite the rows in place, four to a word. */
#include "zeph.h"

#define ROW_BYTES 16

void zeph_block(u8 *buffer, const volatile zeph_desc *desc, const u8 *args)
{
    const int taps = zeph_s32(args + 4);
    const u8 *weights = args + 16;
    u32 total = 0;
    for (int j = 0; j < taps; ++j)
        total += weights[j];
    int rows = desc->rows;
    if (rows + taps - 1 > ZEPH_BUFFER_BYTES / ROW_BYTES)
        rows = ZEPH_BUFFER_BYTES / ROW_BYTES - taps + 1;
    /* Whole words: the columns past the block's width are computed and not read. */
    int end = (desc->width + 3) & ~3;
    for (int r = 0; r < rows; ++r) {
        u8 *row = buffer + ROW_BYTES * r;
        u32 word = 0;
        for (int x = 0; x < end; ++x) {
            u32 sum = total / 2;
            const u8 *p = row + x;
            for (int j = 0; j < taps; ++j, p += ROW_BYTES)
                sum += weights[j] * *p;
            word = (word << 8) | (total ? sum / total : 0);
            if ((x & 3) == 3)
                zeph_store32(row + x - 3, word);
        }
    }
}
