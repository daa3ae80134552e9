/* The control-word loop shared by every image. */
#include "zeph.h"

/* Weak, so that an image running its own loop can take the entry's name itself and
 * the linker drops this loop's code words from it. */
__attribute__((weak)) void zeph_run(const u8 *args, int args_len)
{
    if (zeph_begin)
        zeph_begin(args, args_len);
    for (;;) {
        u32 control = ZEPH_CONTROL;
        if (control & ZEPH_CONTROL_STOP)
            return;
        if (!(control & ZEPH_CONTROL_READY))
            continue;
        u8 *buffer = (u8 *)(control & ZEPH_CONTROL_SELECT ? ZEPH_BUFFER1_ADDRESS : ZEPH_BUFFER0_ADDRESS);
        zeph_block(buffer, ZEPH_DESC, args);
        ZEPH_CONTROL = 0;
    }
}

/* The compiler may turn loops and struct copies into calls to these. */
void *memcpy(void *dst, const void *src, unsigned n)
{
    u8 *d = dst;
    const u8 *s = src;
    while (n--)
        *d++ = *s++;
    return dst;
}

void *memset(void *dst, int c, unsigned n)
{
    u8 *d = dst;
    while (n--)
        *d++ = (u8)c;
    return dst;
}
