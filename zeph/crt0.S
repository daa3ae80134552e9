# Entry of every program image, at the load address. $a0 holds the argument record's
# address and $a1 its length; $sp is set by the loader.
    .set noreorder
    .section .text.zeph_start, "ax", @progbits
    .globl _start
_start:
    jal zeph_run
    nop
    j __zeph_idle
    nop

