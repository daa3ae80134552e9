/* biplex's records and buffer geometry, as the module writes them and its program
 * images read them. Offsets are in bytes; every field is big-endian. Shared by
 * biplex.cpp, images/ and the tests. */
#ifndef BIPLEX_RECORDS_H
#define BIPLEX_RECORDS_H

/* Short kernels (3 to 13 taps), images biplex3x3 .. biplex13x13: word at 4 the tap
 * count, then one signed 16-bit coefficient per tap from byte 8. */
#define BIPLEX_ARGS_BYTES 40
#define BIPLEX_ARGS_TAPS 4
#define BIPLEX_ARGS_COEF 8

/* Long kernels (15 to 101 taps), images wrows and wcols: word at 4 the tap count,
 * word at 8 the row pass's chunk width, then one unsigned byte per tap from byte 16
 * in 104 slots. */
#define BIPLEX_ROWCOL_ARGS_BYTES 120
#define BIPLEX_ROWCOL_TAPS 4
#define BIPLEX_ROWCOL_CHUNK_WIDTH 8
#define BIPLEX_ROWCOL_COEF 16
#define BIPLEX_ROWCOL_COEF_SLOTS 104

/* Short strips: a batch's rows plus taps - 1 rows of context in 32 buffer rows of
 * 64 bytes. */
#define BIPLEX_SHORT_ROW_BYTES 64
#define BIPLEX_SHORT_BUFFER_ROWS 32

/* Row pass: a chunk and its context within 2000 bytes of one row. */
#define BIPLEX_ROW_PASS_BYTES 2000

/* Column pass: strips of 16 columns, a batch and its context within 117 rows of
 * 16 bytes. */
#define BIPLEX_COLUMN_ROW_BYTES 16
#define BIPLEX_COLUMN_BUFFER_ROWS 117

#endif
