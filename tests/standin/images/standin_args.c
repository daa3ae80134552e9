/* Test image: copies the argument area (520 bytes from 0x1000, whatever the
 * record's length) into the buffer from byte 8, with the length it was started
 * with in bytes 0-3. Copies eight bytes at a time through an FPU register, so it
 * also shows that the stand-in enables the 64-bit FPU. */
#include "zeph.h"

static u32 length;

void zeph_begin(const u8 *args, int args_len)
{
    (void)args;
    length = (u32)args_len;
}

void zeph_block(u8 *buffer, const volatile zeph_desc *desc, const u8 *args)
{
    (void)desc;
    zeph_store32(buffer, length);
    zeph_store32(buffer + 4, 0);
    for (int i = 0; i < 520; i += 8)
        __asm__ volatile("ldc1 $f2, 0(%0)\n\tsdc1 $f2, 0(%1)" : : "r"(args + i), "r"(buffer + 8 + i) : "$f2", "memory");
}
