/* Test image: faults on purpose while it holds a ready buffer, in the way the
 * first byte of its argument record selects. */
#include "zeph.h"

/* Values of args[0], counted from 0, so run_runaway(7) in runaway_test selects
   FAULT_SPIN_WITH_BUFFER and run_runaway(8) selects FAULT_IGNORE_STOP. */
enum {
    FAULT_BREAK,
    FAULT_UNMAPPED_READ,
    FAULT_UNMAPPED_WRITE,
    FAULT_CONTROL_WORD,
    FAULT_EARLY_IDLE,
    FAULT_UNALIGNED_LOAD,
    FAULT_RESERVED_INSTRUCTION,
    FAULT_SPIN_WITH_BUFFER,
    FAULT_IGNORE_STOP
};

extern void __zeph_idle(void);

void zeph_block(u8 *buffer, const volatile zeph_desc *desc, const u8 *args)
{
    (void)desc;
    /* A first argument byte above 8 matches no case, and the block returns normally. */
    switch (args[0]) {
    case FAULT_BREAK:
        __asm__ volatile("break");
        break;
    case FAULT_UNMAPPED_READ:
        buffer[0] = *(volatile u8 *)0x123456;
        break;
    case FAULT_UNMAPPED_WRITE:
        *(volatile u32 *)0xa000 = 1;
        break;
    case FAULT_CONTROL_WORD:
        ZEPH_CONTROL = 0x12345;
        for (;;) {
        }
    case FAULT_EARLY_IDLE:
        __zeph_idle();
        break;
    case FAULT_UNALIGNED_LOAD:
        buffer[0] = (u8) * (volatile u32 *)(buffer + 1);
        break;
    case FAULT_RESERVED_INSTRUCTION:
        __asm__ volatile(".word 0xffffffff");
        break;
    case FAULT_SPIN_WITH_BUFFER:
        /* Keeps the ready buffer and polls the control word forever; runaway_test expects this
           mode to end with the "ready buffer was not finished" message. */
        for (;;)
            ZEPH_CONTROL;
    case FAULT_IGNORE_STOP:
        /* Writes 0 to the control word, then polls it without ever acting on it; runaway_test
           expects the "stop bit was not answered" message. */
        ZEPH_CONTROL = 0;
        for (;;)
            ZEPH_CONTROL;
    }
}
