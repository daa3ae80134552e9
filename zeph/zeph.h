/* Runtime of the coprocessor's program images: the memory map, the control-word
 * loop and access to the big-endian records the host sends.
 *
 * An image defines zeph_block(), called once per ready buffer, and optionally
 * zeph_begin(), called once with the argument record before the first block.
 * The core is big-endian, so records written big-endian by the host read as plain
 * loads here. */
#ifndef ZEPH_H
#define ZEPH_H

typedef unsigned char u8;
typedef signed char s8;
typedef unsigned short u16;
typedef short s16;
typedef unsigned int u32;
typedef int s32;
typedef long long s64;
typedef unsigned long long u64;

#define ZEPH_ARGS_ADDRESS 0x1000u
#define ZEPH_CONTROL_ADDRESS 0x8000u
#define ZEPH_BUFFER0_ADDRESS 0x8800u
#define ZEPH_BUFFER1_ADDRESS 0x9000u
#define ZEPH_BUFFER_BYTES 2048

#define ZEPH_CONTROL_READY 0x80u
#define ZEPH_CONTROL_STOP 0x40u
#define ZEPH_CONTROL_SELECT 0x10u

/* The block descriptor the access library writes before raising the ready bit. */
typedef struct zeph_desc {
    s32 tag;      /* the state value the block was sent with */
    s32 reserved;
    s32 rows;
    s32 width;
    s32 first;
    s32 pitch;
} zeph_desc;

#define ZEPH_CONTROL (*(volatile u32 *)ZEPH_CONTROL_ADDRESS)
#define ZEPH_DESC ((const volatile zeph_desc *)(ZEPH_CONTROL_ADDRESS + 4))

/* Provided by the image. */
void zeph_block(u8 *buffer, const volatile zeph_desc *desc, const u8 *args);
void zeph_begin(const u8 *args, int args_len) __attribute__((weak));

/* Big-endian record fields at any byte offset (records are packed). */
static inline s32 zeph_s32(const u8 *p)
{
    return (s32)(((u32)p[0] << 24) | ((u32)p[1] << 16) | ((u32)p[2] << 8) | p[3]);
}
static inline s16 zeph_s16(const u8 *p) { return (s16)(((u32)p[0] << 8) | p[1]); }

/* Aligned loads and stores of whole words: the engine charges per store, so
 * images build results in registers and store them a word at a time. */
static inline u32 zeph_load32(const u8 *p) { return *(const u32 *)p; }
static inline void zeph_store32(u8 *p, u32 v) { *(u32 *)p = v; }

void *memcpy(void *dst, const void *src, unsigned n);
void *memset(void *dst, int c, unsigned n);

#endif
