/* For program images in assembly (include from a .S file): the assembler's mode, and
 * the control-word loop of an image that runs its own from zeph_begin instead of the
 * runtime's, so that its constants stay in registers across blocks and no register is
 * saved per block; on the stop bit it leaves for the trailer's idle loop and never
 * returns. */
#ifndef ZEPH_ASM_H
#define ZEPH_ASM_H

/* Every such image assembles with these: its own delay slots and $at, the DSP ASE
 * r2, and the 64-bit FPU registers that doubleword stores go through. */
#define ZEPH_ASM_MODE                                               \
    .set noreorder;                                                 \
    .set noat;                                                      \
    .set dspr2;                                                     \
    .set hardfloat;                                                 \
    .set fp=64

/* The entry: zeph_begin, with the argument record's address in $a0. The runtime's
 * per-buffer hook is never reached, since zeph_begin runs the loop and never
 * returns; its name only has to resolve. */
#define ZEPH_OWN_LOOP_ENTRY                                         \
    .globl zeph_begin;                                              \
    .globl zeph_block;                                              \
    .ent zeph_begin;                                                \
zeph_block:;                                                        \
zeph_begin:

/* The entry of an image whose loop runs in place of the runtime's: it takes
 * zeph_run's name, so that the runtime's loop drops out of the image, and the names
 * the runtime refers to resolve to it. $a0 holds the argument record's address. */
#define ZEPH_RUN_ENTRY                                              \
    .globl zeph_run;                                                \
    .globl zeph_begin;                                              \
    .globl zeph_block;                                              \
    .ent zeph_run;                                                  \
zeph_run:;                                                          \
zeph_begin:;                                                        \
zeph_block:
/* At label: wait for a ready buffer, leaving on the stop bit; then buf is its address.
 * ctrl holds the control word's address; word and t are scratch. */
#define ZEPH_WAIT_FOR_BUFFER(label, ctrl, word, t, buf)             \
label:;                                                             \
    lw      word, 0(ctrl);                                          \
    andi    t, word, 0x40;                                          \
    bnez    t, __zeph_idle;                                         \
    andi    t, word, 0x80;                                          \
    beqz    t, label;                                               \
    andi    t, word, 0x10;                                          \
    /* (0x110 + select) << 7: 0x8800 or 0x9000 */                   \
    addiu   t, t, 0x110;                                            \
    sll     buf, t, 7

/* The buffer is done: hand it back and wait at label for the next. */
#define ZEPH_BUFFER_DONE(label, ctrl)                               \
    b       label;                                                  \
    sw      $zero, 0(ctrl)

#endif
