/* fullkern's records and buffer geometry, as the module writes them and its program
 * images read them. Offsets are in bytes; every field is big-endian. Shared by
 * fullkern.cpp, images/ (assembly: definitions only) and the tests. */
#ifndef FULLKERN_RECORDS_H
#define FULLKERN_RECORDS_H

/* args: 1/scale as a fraction of 32768 (16 bits), the offset (16 bits), the kernel
 * size (32 bits), then 32 coefficient slots of 16 bits from byte 8. */
#define FULLKERN_ARGS_BYTES 72
#define FULLKERN_ARGS_RECIP 0
#define FULLKERN_ARGS_OFFSET 2
#define FULLKERN_ARGS_SIZE 4
#define FULLKERN_ARGS_COEF 8

/* A block's buffer: the shift word in bytes 0-3; a batch's rows plus size - 1 rows
 * of context in at most 32 rows of 64 bytes. */
#define FULLKERN_ROW_BYTES 64
#define FULLKERN_BUFFER_ROWS 32

#endif
