/* skew's records and buffer geometry, as the module writes them and its program
 * image reads them. Offsets are in bytes; every field is big-endian. Shared by
 * skew.cpp, images/ and the tests. */
#ifndef SKEW_RECORDS_H
#define SKEW_RECORDS_H

/* args: word 0 the tap count (2 or 4), a reserved word, then 32 phases of four
 * signed Q15 lanes from byte 8. */
#define SKEW_ARGS_BYTES 264
#define SKEW_ARGS_TAP_COUNT 0
#define SKEW_ARGS_LANES 8
#define SKEW_PHASES 32
#define SKEW_LANES 4

/* A block's buffer: word 0 the pixel count rounded up to a multiple of 32, byte 4
 * the source phase, byte 5 the destination phase, one phase byte per pixel from byte
 * 8, the source window from byte 1024. At most 512 pixels a block. */
#define SKEW_BUFFER_COUNT 0
#define SKEW_BUFFER_SOURCE_PHASE 4
#define SKEW_BUFFER_DESTINATION_PHASE 5
#define SKEW_BUFFER_HEADER_BYTES 8
#define SKEW_BUFFER_SOURCE 1024
#define SKEW_MAX_BLOCK_PIXELS 512
#define SKEW_PIXEL_GROUP 32

#endif
