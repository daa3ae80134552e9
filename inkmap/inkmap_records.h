/* inkmap's block layout, as the module writes it and its program image reads it.
 * Shared by inkmap.cpp, images/ and the tests. */
#ifndef INKMAP_RECORDS_H
#define INKMAP_RECORDS_H

/* A block's buffer: 28 pair records of 72 bytes. A record holds the raw L, a, b
 * bytes of two pixels (bytes 0-2 and 4-6), then the eight corner entries of each
 * pixel's cube cell, interleaved (byte 8 + 8 * corner: the first pixel's, + 4: the
 * second's). The results replace the records' start: one 8-byte word per pair. */
#define INKMAP_PAIRS_PER_BLOCK 28
#define INKMAP_RECORD_BYTES 72
#define INKMAP_RECORD_CORNERS 8
#define INKMAP_RESULT_BYTES 8

#endif
