/* Program images: code and data from the load address 0x2000; the trailer's idle loop
 * sits in the last four of the image's code words (ZEPH_WORDS, set per image), which
 * the packer appends. Zeroed data lives above the image, the stack below 0x8000.
 * The linker makes a .got for every MIPS link. Images are built without PIC,
 * abicalls or small data, so it holds only its two header words and nothing reads
 * it: it goes to unloaded memory above the zeroed data rather than costing code
 * words, and a program that does address through it fails the link. */
ENTRY(_start)

__zeph_idle = 0x2000 + 4 * (ZEPH_WORDS - 4);

SECTIONS
{
    . = 0x2000;
    .text : {
        KEEP(*(.text.zeph_start))
        *(.text .text.*)
    }
    .rodata : { *(.rodata .rodata.*) }
    .data : { *(.data .data.* .sdata .sdata.*) }
    __zeph_code_end = .;
    .bss 0x5000 (NOLOAD) : { *(.bss .bss.* .sbss .sbss.* COMMON) }
    __zeph_bss_end = .;
    .got (NOLOAD) : { *(.got) }
    /DISCARD/ : { *(.MIPS.abiflags) *(.reginfo) *(.MIPS.options) *(.pdr) *(.comment) *(.gnu.attributes) *(.eh_frame) }
}

ASSERT(__zeph_bss_end <= 0x7000, "program image: zeroed data overruns the stack area")
ASSERT(SIZEOF(.got) <= 8, "program image: code addresses through the GOT; build it without PIC and abicalls")
