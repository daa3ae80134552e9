/* edgelift's records and buffer geometry, as the module writes them and its program
 * image reads them. Offsets are in bytes; every field is big-endian. Shared by
 * edgelift.cpp, images/ and the tests. */
#ifndef EDGELIFT_RECORDS_H
#define EDGELIFT_RECORDS_H

/* args: the amount in 4096ths (signed 16 bits), then the low 16 bits of aux. */
#define EDGELIFT_ARGS_BYTES 4
#define EDGELIFT_ARGS_AMOUNT 0
#define EDGELIFT_ARGS_AUX 2

/* A block's buffer: the shift word in bytes 0-3, then up to 16 rows of 64 bytes of
 * the source from byte 0 (strip columns from byte 8 or 4) and of the destination
 * from byte 1024; full strips are 56 columns. */
#define EDGELIFT_BATCH_ROWS 16
#define EDGELIFT_FULL_STRIP 56
#define EDGELIFT_ROW_BYTES 64
#define EDGELIFT_DST_HALF 1024

#endif
