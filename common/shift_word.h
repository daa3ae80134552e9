// The shift word: four bytes at the start of a block's buffer that tell a program image
// at which byte of each buffer row the strip begins.
//
//   b[0], b[1]  offset of column 0 in even / odd input rows
//   b[2], b[3]  offset at which the image stores column 0 of even / odd output rows
//
// Host rows whose strip starts 4 bytes past an 8-byte boundary are still moved as whole
// aligned words; the image absorbs the 4-byte phase by reading that row class 4 bytes
// further on. With strides that are multiples of 4 there are only two classes per
// side, even and odd rows, so one word serves every full strip of a call.
//
// Every function here has internal linkage: each module compiles its own copy.
#pragma once

#include <cstdint>
#include <cstring>

struct shift_word {
    uint8_t b[4];
};

namespace {

// Columns of a strip in full 48-column strips; a full strip row is 64 buffer bytes.
constexpr int strip_columns = 48;

// Columns before src reaches a multiple of align (4 for the shifted strip drivers,
// 8 for the one that needs 8-aligned rows), never more than the width.
inline int lead_columns(uintptr_t src, int width, int align)
{
    int lead = static_cast<int>((static_cast<uintptr_t>(align) - src % static_cast<uintptr_t>(align)) %
                                static_cast<uintptr_t>(align));
    if (width < 0)
        width = 0;
    return lead < width ? lead : width;
}

namespace shift_detail {

// A row class whose strip start lies at 4 mod 8 reads (or writes) 4 bytes later than
// the module's default for that byte.
inline uint8_t shifted(uint8_t default_offset, uintptr_t strip_start)
{
    return strip_start % 8 == 4 ? static_cast<uint8_t>(default_offset + 4) : default_offset;
}

// Strides and kernel offsets may be negative; unsigned wrap-around keeps the residues.
inline uintptr_t offset(intptr_t times, int stride)
{
    return static_cast<uintptr_t>(times * static_cast<intptr_t>(stride));
}

} // namespace shift_detail

// The call's shift word for full strips. src and dst are the area's first source and
// destination pixels, half the kernel's half-size (rows of context above the area),
// lead the lead strip's width. Output bytes move off noshift only when src and dst
// share their phase mod 4: otherwise the strips' output starts are not 4-aligned
// and results are read back from noshift's offsets by the general copies.
inline shift_word make_shift_word(uintptr_t src, uintptr_t dst, int src_stride, int dst_stride, int half,
                                  int lead, shift_word noshift)
{
    using shift_detail::offset;
    using shift_detail::shifted;
    shift_word word = noshift;
    uintptr_t p = src - offset(half, src_stride) + static_cast<uintptr_t>(lead);
    word.b[0] = shifted(noshift.b[0], p);
    word.b[1] = shifted(noshift.b[1], p + offset(1, src_stride));
    if (src % 4 == dst % 4) {
        uintptr_t d = dst + static_cast<uintptr_t>(lead);
        word.b[2] = shifted(noshift.b[2], d);
        word.b[3] = shifted(noshift.b[3], d + offset(1, dst_stride));
    }
    return word;
}

// Stores the word over bytes 0-3 of the buffer, after the rows have been placed.
inline void store_shift_word(uint8_t *buffer, shift_word word)
{
    std::memcpy(buffer, word.b, 4);
}

// One source row of a full strip into its 64-byte buffer row, p being the strip's
// column 0. Both forms read p - 4 ... p + 51 (columns -4 ... 51).
//   p % 8 == 0: column 0 at row byte 8 (shift byte 8); writes row bytes 4 ... 59.
inline void place_strip_row_aligned(const uint8_t *p, uint8_t *buffer_row)
{
    std::memcpy(buffer_row + 4, p - 4, 4);
    for (int w = 0; w < 48; w += 8)
        std::memcpy(buffer_row + 8 + w, p + w, 8);
    std::memcpy(buffer_row + 56, p + 48, 4);
}

//   p % 8 == 4: column 0 at row byte 12 (shift byte 12); writes row bytes 8 ... 63.
inline void place_strip_row_offset(const uint8_t *p, uint8_t *buffer_row)
{
    for (int w = 0; w < 56; w += 8)
        std::memcpy(buffer_row + 8 + w, p - 4 + w, 8);
}

// The form that p's own address asks for.
inline void place_strip_row(const uint8_t *p, uint8_t *buffer_row)
{
    if (reinterpret_cast<uintptr_t>(p) % 8 == 0)
        place_strip_row_aligned(p, buffer_row);
    else
        place_strip_row_offset(p, buffer_row);
}

// One result row of a full strip from its buffer row to the destination q (48 bytes).
//   q % 8 == 0: results from row byte 0 (shift byte 0), six 8-byte words.
inline void take_strip_row_aligned(const uint8_t *buffer_row, uint8_t *q)
{
    for (int w = 0; w < 48; w += 8)
        std::memcpy(q + w, buffer_row + w, 8);
}

//   q % 8 == 4: results from row byte 4 (shift byte 4): a 4-byte word to q, five 8-byte
//               words to q + 4 ... q + 43, a 4-byte word to q + 44.
inline void take_strip_row_offset(const uint8_t *buffer_row, uint8_t *q)
{
    std::memcpy(q, buffer_row + 4, 4);
    for (int w = 0; w < 40; w += 8)
        std::memcpy(q + 4 + w, buffer_row + 8 + w, 8);
    std::memcpy(q + 44, buffer_row + 48, 4);
}

// The form that q's own address asks for.
inline void take_strip_row(const uint8_t *buffer_row, uint8_t *q)
{
    if (reinterpret_cast<uintptr_t>(q) % 8 == 0)
        take_strip_row_aligned(buffer_row, q);
    else
        take_strip_row_offset(buffer_row, q);
}

} // namespace
