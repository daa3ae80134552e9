/* Test image: copies 2048 bytes into its buffer from the address in the block's
 * `first` word, a word at a time; an address outside memory faults inside that
 * loop, however many blocks ran through it before. */
#include "zeph.h"

void zeph_block(u8 *buffer, const volatile zeph_desc *desc, const u8 *args)
{
    (void)args;
    const u8 *from = (const u8 *)(u32)desc->first;
    for (int i = 0; i < ZEPH_BUFFER_BYTES; i += 4)
        zeph_store32(buffer + i, zeph_load32(from + i));
}
