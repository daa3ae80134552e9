/* What the record handling (hscale.c) and the block loop (hscale_rows.S) share. */
#ifndef HSCALE_COLUMNS_H
#define HSCALE_COLUMNS_H

#include "resample_records.h"

#define HSCALE_COLUMNS 16
/* A column reads whole aligned words of a row: three (12 bytes) for more than four
 * taps, two (8 bytes) for up to four, enough for any byte alignment of its taps. */
#define HSCALE_WIDE_WINDOW 12
#define HSCALE_NARROW_WINDOW 8
/* Per column: where its aligned window starts in a row, then one sign-extended lane
 * per window byte (0 where the byte carries no tap). */
#define HSCALE_COLUMN_START 0
#define HSCALE_COLUMN_LANES 4
#define HSCALE_COLUMN_BYTES (4 + 4 * HSCALE_WIDE_WINDOW)

#ifndef __ASSEMBLER__
#include "zeph.h"

struct hscale_column {
    u32 start;
    s32 lanes[HSCALE_WIDE_WINDOW];
};

extern struct hscale_column hscale_columns[HSCALE_COLUMNS];
/* The window the record's tap count asks for: HSCALE_WIDE_WINDOW or
 * HSCALE_NARROW_WINDOW bytes. */
extern u32 hscale_window;

void hscale_take_record(const u8 *record, const u8 *args);
#endif

#endif
