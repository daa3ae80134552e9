/* What the record handling (hscale.c) and the block loop (hscale_rows.S) share. */
#ifndef HSCALE_COLUMNS_H
#define HSCALE_COLUMNS_H

#include "resample_records.h"

#define HSCALE_COLUMNS 16
/* A column reads its row as whole aligned words: two when its taps fit the 8 bytes
 * from the aligned word that holds its first one, else three, shifted together
 * (left by `left` bits, the next word right by `right`) into the 8 bytes that start
 * at its first tap. Its eight lanes, sign-extended, go with the 8 bytes it weighs. */
#define HSCALE_COLUMN_START 0
#define HSCALE_COLUMN_LEFT 4
#define HSCALE_COLUMN_RIGHT 8
#define HSCALE_COLUMN_LANES 12
#define HSCALE_COLUMN_BYTES (12 + 4 * RESAMPLE_LANES)

#ifndef __ASSEMBLER__
#include "zeph.h"

struct hscale_column {
    u32 start;         /* the first aligned word's byte offset in a row */
    u32 left, right;   /* 0 and 32 for two words (0 and 0: the second weighs nothing);
                          8 to 24 and 32 less that for three */
    s32 lanes[RESAMPLE_LANES];
};

extern struct hscale_column hscale_columns[HSCALE_COLUMNS];

void hscale_take_record(const u8 *record, const u8 *args);
#endif

#endif
