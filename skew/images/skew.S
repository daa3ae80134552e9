/* Per-row resampling of one block of a row.
 *
 * Buffer as the host sends it:
 *   0     rounded pixel count (multiple of 32), big-endian
 *   4     source phase: the window start's offset past byte 1024
 *   5     destination phase: where the first result goes
 *   8     one phase byte per pixel: bits 0-4 select the coefficient lanes,
 *         bits 5-7 move the source pointer before the pixel is taken
 *   1024  source bytes
 * Results: one byte per pixel from the destination phase on,
 *   clamp((lane0*s[0] + lane1*s[1] + lane2*s[2] + lane3*s[3] + 16384) >> 15)
 * where s is the walked source pointer, 3 bytes before the pixel's base pointer.
 *
 * A chunk of 8 pixels whose phase bytes are all one byte with an advance of 1 (a
 * shear's rows, but for a block's first chunk) is a run: the pixels share one phase,
 * whose lanes sit sign-extended in C0-C3 while chunks repeat that byte (RUN), and
 * their windows are consecutive, so the chunk's 11 source bytes come from three
 * unaligned words (lwl / lwr; the first is the previous run chunk's last) and each
 * pixel is four plain mul and three addu, + 16384 and sra by 15, packed with sll / or.
 * All results are or-ed together; one with bits above the low 8 (a negative one has
 * all of them) sends the chunk, not yet stored, to the mixed path, which clamps. The
 * engine runs the DSP's preceu, dpa.w.ph, extr_s.h and precrqu_s.qb.ph as helper
 * calls of 1-3 ns each, where a load costs about 1 ns, mul under 1 ns and a shift, an
 * and or an add 0.2 ns: the run path's 16 instructions a pixel cost about a third of
 * the mixed path's 15. Sums stay exact in 32 bits: four lanes of at most 2^15 times
 * a byte, and 16384, lie within +-2^25.
 *
 * Any other chunk takes the mixed path, per pixel: the phase byte; its advance moves
 * the source pointer; its phase, put in bits 3-7 of an index register whose other bits
 * stay 0 (ins), picks the two lane pairs of args (lwx); the 4-byte window (lwl / lwr)
 * widens to two halfword pairs (preceu) weighed by the lane pairs (dpa.w.ph) on an
 * accumulator that starts at 16384, so that extr_s.h by 8 leaves (sum + 16384) >> 8
 * saturated to 16 bits, whose bits 14..7 precrqu_s.qb.ph takes as the byte clamped to
 * 0..255: the same result as the run path's, clamped.
 *
 * A store costs about four plain instructions on the engine, so results leave eight
 * at a time from an FPU register, always 8-byte aligned: the walk starts at buffer byte 0 with
 * "destination phase" dummy pixels whose phase bytes are the header's last bytes.
 * The count word is cleared first, so none of those header bytes carries an advance
 * (bytes 4-7 are the two phases, below 8, and zeros). The pixels go in chunks of 8
 * until the block's pixels, as its descriptor counts them, are made: the header's
 * count, rounded up to 32, would make up to 38 more that no one reads.
 *
 * The program runs its own control-word loop from zeph_begin and leaves for the
 * trailer's idle loop on the stop bit: it keeps its constants in registers across
 * blocks and saves no registers. */

#include "skew_records.h"
#include "zeph_asm.h"

#define CTRL    $s0     /* control word address */
#define K128    $s1     /* 128 * 128 is the accumulator's start */
#define L01     $s2     /* lanes 0 and 1 of phase 0; phase p's lie 8 p on */
#define L23     $s3     /* lanes 2 and 3 */
#define INDEX   $s4     /* 8 x phase; every other bit stays 0 */
#define BUF     $s5
#define P       $s6     /* the chunk's first phase byte */
#define PEND    $s7     /* the phase byte after the last chunk */
#define OUT     $t9     /* from a chunk's first phase byte to its results, less 8 */
#define SRC     $t8     /* the source pointer */
#define RUN     $v1     /* four copies of the phase byte whose lanes C0-C3 hold */
#define C0      $gp     /* that phase's lanes, sign-extended */
#define C1      $k0
#define C2      $k1
#define C3      $fp
#define B       $t0
#define T       $t1
#define LA      $t2
#define LB      $t3
#define W       $t4
#define H       $t5
#define R0      $t6
#define R1      $t7
#define PAIR0   $a1
#define PAIR1   $a2
#define HI      $a3
#define LO      $v0
#define RANGE   $a0     /* every result of a run chunk ored together */
#define X0      $at     /* a chunk's phase bytes 0-3 */
#define X1      $ra     /* and 4-7 */

/* In a run chunk: W holds source bytes 1-4 past the walked pointer, H 5-8, LA 9-12;
 * the pixel's four bytes rotate through these, sum and product are scratch. */
#define Q0      R0
#define Q1      R1
#define Q2      PAIR0
#define Q3      PAIR1
#define SUM     B
#define PRODUCT T

    ZEPH_ASM_MODE

    .text
/* Pixel k of a mixed chunk into r. */
#define PIXEL(k, r)                                                 \
    lbu     B, k(P);                                                \
    srl     T, B, 5;                                                \
    addu    SRC, SRC, T;                                            \
    ins     INDEX, B, 3, 5;                                         \
    lwx     LA, INDEX(L01);                                         \
    lwx     LB, INDEX(L23);                                         \
    lwl     W, 0(SRC);                                              \
    lwr     W, 3(SRC);                                              \
    mult    $ac1, K128, K128;                                       \
    preceu.ph.qbl H, W;                                             \
    dpa.w.ph $ac1, H, LA;                                           \
    preceu.ph.qbr H, W;                                             \
    dpa.w.ph $ac1, H, LB;                                           \
    extr_s.h r, $ac1, 8

/* A run chunk's pixel whose four source bytes are in b0-b3, lane order: its
 * (sum + 16384) >> 15, unclamped, into r; RANGE collects it. */
#define RUN_PIXEL(b0, b1, b2, b3, r)                                \
    mul     r, b0, C0;                                              \
    mul     PRODUCT, b1, C1;                                        \
    addu    r, r, PRODUCT;                                          \
    mul     PRODUCT, b2, C2;                                        \
    addu    r, r, PRODUCT;                                          \
    mul     PRODUCT, b3, C3;                                        \
    addu    r, r, PRODUCT;                                          \
    addiu   r, r, 16384;                                            \
    sra     r, r, 15;                                               \
    or      RANGE, RANGE, r

/* The next pixel of a run chunk, its byte appended to word. */
#define RUN_PIXEL_INTO(b0, b1, b2, b3, word)                        \
    RUN_PIXEL(b0, b1, b2, b3, SUM);                                 \
    sll     word, word, 8;                                          \
    or      word, word, SUM

/* Four pixels of a run chunk into the bytes of result, the first's bytes in Q0-Q3;
 * next holds the source word after them, whose first three bytes the later pixels
 * take in turn. */
#define RUN_FOUR(next, result)                                      \
    RUN_PIXEL(Q0, Q1, Q2, Q3, result);                              \
    srl     Q0, next, 24;                                           \
    RUN_PIXEL_INTO(Q1, Q2, Q3, Q0, result);                         \
    ext     Q1, next, 16, 8;                                        \
    RUN_PIXEL_INTO(Q2, Q3, Q0, Q1, result);                         \
    ext     Q2, next, 8, 8;                                         \
    RUN_PIXEL_INTO(Q3, Q0, Q1, Q2, result)

    ZEPH_OWN_LOOP_ENTRY
    addiu   L01, $a0, SKEW_ARGS_LANES
    addiu   L23, $a0, SKEW_ARGS_LANES + 4
    move    INDEX, $zero
    addiu   K128, $zero, 128
    ori     CTRL, $zero, 0x8000
    /* The run starts as phase 0 with an advance of 1, its lanes loaded below, so
     * that RUN always matches the lanes in C0-C3: P = 0 says no block is open. */
    lui     X0, 0x2020
    ori     X0, X0, 0x2020
    b       lanes
    move    P, $zero

/* The chunk's phase bytes differ from the run's: when they are all one phase byte
 * with an advance of 1, that phase's lanes become the run's. */
new_run:
    rotr    T, X0, 8
    xor     T, T, X0
    xor     B, X1, X0
    or      T, T, B
    andi    B, X0, 0xe0
    xori    B, B, 0x20
    or      T, T, B
    bnez    T, mixed
    ins     INDEX, X0, 3, 5
lanes:
    lwx     LA, INDEX(L01)
    lwx     LB, INDEX(L23)
    move    RUN, X0
    sra     C0, LA, 16
    seh     C1, LA
    sra     C2, LB, 16
    bnez    P, run
    seh     C3, LB

    ZEPH_WAIT_FOR_BUFFER(poll, CTRL, W, T, BUF)

    lw      PEND, 16(CTRL)          /* the block's pixel count, from its descriptor */
    lbu     T, SKEW_BUFFER_SOURCE_PHASE(BUF)
    lbu     B, SKEW_BUFFER_DESTINATION_PHASE(BUF)
    sw      $zero, SKEW_BUFFER_COUNT(BUF)
    addiu   SRC, BUF, SKEW_BUFFER_SOURCE
    addu    SRC, SRC, T
    subu    P, BUF, B
    addiu   P, P, SKEW_BUFFER_HEADER_BYTES
    /* The results start at the buffer: the first phase byte's offset less the
     * chunk's 8 that P has moved on by the time they are stored. */
    addiu   OUT, B, -(SKEW_BUFFER_HEADER_BYTES + 8)
    /* Chunks of 8 until every pixel and the dummies before them are made. */
    addu    PEND, PEND, B
    addiu   PEND, PEND, 7
    srl     PEND, PEND, 3
    sll     PEND, PEND, 3
    addu    PEND, PEND, P
    lwl     W, 1(SRC)
    lwr     W, 4(SRC)

/* W holds the 4 source bytes from 1 past the source pointer. */
chunk:
    lwl     X0, 0(P)
    lwr     X0, 3(P)
    lwl     X1, 4(P)
    lwr     X1, 7(P)
    xor     T, X0, RUN
    xor     B, X1, RUN
    or      T, T, B
    bnez    T, new_run
    nop
run:
    lwl     H, 5(SRC)
    lwr     H, 8(SRC)
    lwl     LA, 9(SRC)
    lwr     LA, 12(SRC)
    srl     Q0, W, 24
    ext     Q1, W, 16, 8
    ext     Q2, W, 8, 8
    andi    Q3, W, 0xff
    move    RANGE, $zero
    RUN_FOUR(H, HI)
    andi    Q3, H, 0xff
    RUN_FOUR(LA, LO)
    /* A result outside 0..255 has bits above the low 8 (a negative one all of
     * them): such a chunk is made again by the mixed path, which clamps. */
    srl     RANGE, RANGE, 8
    bnez    RANGE, mixed
    mtc1    LO, $f0
    mthc1   HI, $f0
    addiu   SRC, SRC, 8
    move    W, LA
    addiu   P, P, 8
    bne     P, PEND, chunk
    sdxc1   $f0, OUT(P)
    ZEPH_BUFFER_DONE(poll, CTRL)

mixed:
    PIXEL(0, PAIR0)
    PIXEL(1, R1)
    append  PAIR0, R1, 16
    PIXEL(2, R0)
    PIXEL(3, R1)
    append  R0, R1, 16
    precrqu_s.qb.ph HI, PAIR0, R0
    PIXEL(4, PAIR1)
    PIXEL(5, R1)
    append  PAIR1, R1, 16
    PIXEL(6, R0)
    PIXEL(7, R1)
    append  R0, R1, 16
    precrqu_s.qb.ph LO, PAIR1, R0
    mtc1    LO, $f0
    mthc1   HI, $f0
    lwl     W, 1(SRC)
    lwr     W, 4(SRC)
    addiu   P, P, 8
    bne     P, PEND, chunk
    sdxc1   $f0, OUT(P)

    ZEPH_BUFFER_DONE(poll, CTRL)
    .end zeph_begin
