/* What the record handling (hscale.c) and the block loop (hscale_rows.S) share. */
#ifndef HSCALE_COLUMNS_H
#define HSCALE_COLUMNS_H

#include "resample_records.h"

#define HSCALE_COLUMNS 16
/* Per column: where its window starts in a row (less 4 when only the second window
 * word runs), then its four lane pairs, the first lane of a pair in the top half. */
#define HSCALE_COLUMN_BYTES 20
#define HSCALE_COLUMN_LANES 4
/* The code that weighs one window word of a column for four rows. */
#define HSCALE_WINDOW_WORD_BYTES 104

#ifndef __ASSEMBLER__
#include "zeph.h"

struct hscale_column {
    u32 start;
    u32 lane_pairs[4];
};

extern struct hscale_column hscale_columns[HSCALE_COLUMNS];
/* The code a column's sum skips to enter its two window words: none, or the first
 * word's when the window is 4 bytes (up to four taps). */
extern u32 hscale_skip_bytes;

void hscale_take_record(const u8 *record, const u8 *args);
#endif

#endif
