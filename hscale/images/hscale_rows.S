/* hscale's data blocks: 32 rows x 16 columns each, four rows at a time.
 *
 * A column's sum for four rows at once: each window word (4 bytes, two words for more
 * than four taps) is loaded unaligned (lwl / lwr), widened to two halfword pairs
 * (preceu) and weighed by two lane pairs (dpa.w.ph), one DSP accumulator per row, so
 * a column's lane pairs are loaded once for four rows. The accumulators start at
 * 16384, so extr_s.h by 8 leaves (sum + 16384) >> 8 saturated to 16 bits, whose bits
 * 14..7 precrqu_s.qb.ph takes as the byte clamped to 0..255: (sum + 16384) >> 15,
 * clamped. Two columns' results are paired (append), two pairs narrowed to one word
 * of four bytes per row.
 *
 * A row's results replace its first 16 bytes, which later columns may still read, so
 * the four rows' 16 results wait in $f0-$f14 (even ones), two doublewords a row, until all are
 * made, and leave as two doubleword stores a row.
 *
 * The program runs its own control-word loop from zeph_begin and leaves for the
 * trailer's idle loop on the stop bit: it keeps its constants in registers across
 * blocks and saves no registers. */
#include "hscale_columns.h"
#include "zeph_asm.h"

#define CTRL    $s0     /* control word address */
#define K128    $s1     /* 128 * 128 is the accumulators' start */
#define EA      $s2     /* where the first column of a pair enters its words */
#define EB      $s3     /* the same for the second */
#define ARGS    $s4
#define BUF     $s5
#define ROW     $s6     /* the first of four rows */
#define ROWEND  $s7
#define C       $t8     /* the pair's first column */
#define S       $t9     /* a column's window in the first row */
#define LP0     $t0
#define LP1     $t1
#define W       $t2
#define H       $t3
#define R0      $v0     /* per row: the pair of results, the first on top */
#define R1      $v1
#define R2      $a2
#define R3      $a3
#define T       $a1
#define Q0      $t4     /* per row: the first pair of a group of four */
#define Q1      $t5
#define Q2      $t6
#define Q3      $t7

    ZEPH_ASM_MODE

    .text
/* Window word n (bytes 4n to 4n + 3 of the window) of four rows, weighed by lane
 * pairs 2n and 2n + 1 of the column at C + col. */
#define ROW_WORD(n, r)                                              \
    lwl     W, 4 * (n) + RESAMPLE_ROW_BYTES * (r)(S);                  \
    lwr     W, 4 * (n) + 3 + RESAMPLE_ROW_BYTES * (r)(S);              \
    preceu.ph.qbl H, W;                                             \
    dpa.w.ph $ac ## r, H, LP0;                                      \
    preceu.ph.qbr H, W;                                             \
    dpa.w.ph $ac ## r, H, LP1
#define WINDOW_WORD(col, n)                                         \
    lw      LP0, (col) + 4 + 8 * (n)(C);                            \
    lw      LP1, (col) + 8 + 8 * (n)(C);                            \
    ROW_WORD(n, 0);                                                 \
    ROW_WORD(n, 1);                                                 \
    ROW_WORD(n, 2);                                                 \
    ROW_WORD(n, 3)
/* The column at C + col: its window, the accumulators' start, and a jump to the
 * first window word that runs. */
#define COLUMN_START(col, entry)                                    \
    lw      S, (col)(C);                                            \
    addu    S, ROW, S;                                              \
    mult    $ac0, K128, K128;                                       \
    mult    $ac1, K128, K128;                                       \
    mult    $ac2, K128, K128;                                       \
    jr      entry;                                                  \
    mult    $ac3, K128, K128

/* Columns C and C + 1 of four rows: row r's two results paired in Rr; C moves on to
 * the next pair. */
    .ent hscale_two_columns
hscale_two_columns:
    COLUMN_START(0, EA)
first_word:
    WINDOW_WORD(0, 0)
second_word:
    WINDOW_WORD(0, 1)
    extr_s.h R0, $ac0, 8
    extr_s.h R1, $ac1, 8
    extr_s.h R2, $ac2, 8
    extr_s.h R3, $ac3, 8
    COLUMN_START(HSCALE_COLUMN_BYTES, EB)
first_word_b:
    WINDOW_WORD(HSCALE_COLUMN_BYTES, 0)
    WINDOW_WORD(HSCALE_COLUMN_BYTES, 1)
    extr_s.h T, $ac0, 8
    append  R0, T, 16
    extr_s.h T, $ac1, 8
    append  R1, T, 16
    extr_s.h T, $ac2, 8
    append  R2, T, 16
    extr_s.h T, $ac3, 8
    append  R3, T, 16
    jr      $ra
    addiu   C, C, 2 * HSCALE_COLUMN_BYTES
    .end hscale_two_columns
    .if second_word - first_word - HSCALE_WINDOW_WORD_BYTES
    .error "HSCALE_WINDOW_WORD_BYTES is not the size of a window word's code"
    .endif

/* Columns 4j to 4j + 3 of four rows, C at column 4j: row r's word into the top (j
 * even) or bottom half of $f<4r + 2 (j / 2)>, the last row's in the delay slot of the
 * next call (first is what goes in this group's). */
#define GROUP(first, to_fpu, f0, f1, f2)                            \
    jal     hscale_two_columns;                                     \
    first;                                                          \
    move    Q0, R0;                                                 \
    move    Q1, R1;                                                 \
    move    Q2, R2;                                                 \
    jal     hscale_two_columns;                                     \
    move    Q3, R3;                                                 \
    precrqu_s.qb.ph Q0, Q0, R0;                                     \
    precrqu_s.qb.ph Q1, Q1, R1;                                     \
    precrqu_s.qb.ph Q2, Q2, R2;                                     \
    precrqu_s.qb.ph Q3, Q3, R3;                                     \
    to_fpu  Q0, $f ## f0;                                           \
    to_fpu  Q1, $f ## f1;                                           \
    to_fpu  Q2, $f ## f2

#define FIRST_COLUMN addiu C, $zero, %lo(hscale_columns)
#define ROW3_TOP(fr) mthc1 Q3, $f ## fr
#define ROW3_BOTTOM(fr) mtc1 Q3, $f ## fr

    ZEPH_OWN_LOOP_ENTRY
    move    ARGS, $a0
    addiu   K128, $zero, 128
    ori     CTRL, $zero, 0x8000

    ZEPH_WAIT_FOR_BUFFER(poll, CTRL, W, T, BUF)
    lw      T, 4(CTRL)              /* the block's tag: 1 for a record */
    addiu   T, T, -1
    bnez    T, rows
    move    ROW, BUF
    move    $a0, BUF
    jal     hscale_take_record
    move    $a1, ARGS
    lw      T, %lo(hscale_skip_bytes)($zero)
    addiu   EA, T, %lo(first_word)
    b       done
    addiu   EB, T, %lo(first_word_b)

rows:
    addiu   ROWEND, BUF, RESAMPLE_BUFFER_ROWS * RESAMPLE_ROW_BYTES
1:
    GROUP(FIRST_COLUMN, mthc1, 0, 4, 8)
    GROUP(ROW3_TOP(12), mtc1, 0, 4, 8)
    GROUP(ROW3_BOTTOM(12), mthc1, 2, 6, 10)
    GROUP(ROW3_TOP(14), mtc1, 2, 6, 10)
    mtc1    Q3, $f14
    sdc1    $f0, 0(ROW)
    sdc1    $f2, 8(ROW)
    sdc1    $f4, RESAMPLE_ROW_BYTES(ROW)
    sdc1    $f6, RESAMPLE_ROW_BYTES + 8(ROW)
    sdc1    $f8, 2 * RESAMPLE_ROW_BYTES(ROW)
    sdc1    $f10, 2 * RESAMPLE_ROW_BYTES + 8(ROW)
    sdc1    $f12, 3 * RESAMPLE_ROW_BYTES(ROW)
    addiu   ROW, ROW, 4 * RESAMPLE_ROW_BYTES
    bne     ROW, ROWEND, 1b
    sdc1    $f14, 3 * RESAMPLE_ROW_BYTES + 8 - 4 * RESAMPLE_ROW_BYTES(ROW)

done:
    ZEPH_BUFFER_DONE(poll, CTRL)
    .end zeph_begin
