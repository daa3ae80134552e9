/* Test image: per block, runs a loop of exactly three instructions and one store
 * per pass, as many passes as the block's `rows` (at least 1). */
#include "zeph.h"

void zeph_block(u8 *buffer, const volatile zeph_desc *desc, const u8 *args)
{
    (void)args;
    u32 passes = (u32)desc->rows;
    __asm__ volatile(".set push\n\t.set noreorder\n"
                     "1:\taddiu %0, %0, -1\n\t"
                     "bnez %0, 1b\n\t"
                     "sw %0, 0(%1)\n\t"
                     ".set pop"
                     : "+r"(passes)
                     : "r"(buffer)
                     : "memory");
}
