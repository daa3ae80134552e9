/* Test image: adds the constant of its argument record (one byte, at offset 3 of a
 * big-endian word) to every byte of the buffer after the first 24, and writes the
 * block descriptor (tag, reserved, rows, width, first, pitch) over the first 24
 * bytes, so that the host sees what the image was told. Uses the DSP extension, so
 * it also shows that the stand-in enables it. */
#include "zeph.h"

static u32 addend;

void zeph_begin(const u8 *args, int args_len)
{
    (void)args_len;
    addend = (u32)args[3] * 0x01010101u;
}

static inline u32 add_bytes(u32 a, u32 b)
{
    u32 sum;
    __asm__("addu.qb %0, %1, %2" : "=r"(sum) : "r"(a), "r"(b));
    return sum;
}

void zeph_block(u8 *buffer, const volatile zeph_desc *desc, const u8 *args)
{
    (void)args;
    zeph_store32(buffer + 0, (u32)desc->tag);
    zeph_store32(buffer + 4, (u32)desc->reserved);
    zeph_store32(buffer + 8, (u32)desc->rows);
    zeph_store32(buffer + 12, (u32)desc->width);
    zeph_store32(buffer + 16, (u32)desc->first);
    zeph_store32(buffer + 20, (u32)desc->pitch);
    for (int i = 24; i < ZEPH_BUFFER_BYTES; i += 4)
        zeph_store32(buffer + i, add_bytes(zeph_load32(buffer + i), addend));
}
