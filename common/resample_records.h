/* The records of the resampling modules (hscale and vscale), as the modules write them
 * and their program images read them. Offsets are in bytes; every field is big-endian.
 * Shared by the modules, their images and their tests. */
#ifndef RESAMPLE_RECORDS_H
#define RESAMPLE_RECORDS_H

/* args: word 0 the tap count, then from byte 8 32 phase blocks of eight signed Q15
 * lanes (16 bytes each). */
#define RESAMPLE_ARGS_BYTES 520
#define RESAMPLE_ARGS_TAP_COUNT 0
#define RESAMPLE_ARGS_FIRST_BLOCK 8
#define RESAMPLE_PHASES 32
#define RESAMPLE_LANES 8
#define RESAMPLE_PHASE_BLOCK_BYTES 16

/* A batch record (tag 1): word 0 the buffer's row bytes, word 4 its rows (hscale),
 * one byte per output from byte 16 (where its first tap lies), and one phase block
 * per output from byte 32. */
#define RESAMPLE_BATCH_RECORD_BYTES 288
#define RESAMPLE_BATCH_ROW_BYTES 0
#define RESAMPLE_BATCH_ROWS 4
#define RESAMPLE_BATCH_OFFSETS 16
#define RESAMPLE_BATCH_SLOTS 32

/* The data blocks' buffer rows. */
#define RESAMPLE_ROW_BYTES 64
#define RESAMPLE_BUFFER_ROWS 32

#endif
