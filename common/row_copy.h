// Row copies between host rows, which lie at any byte alignment, and transfer buffers,
// which are 8-byte aligned and are filled and read only in whole 8-byte words.
//
//   copytozeph(from, to, count)    host -> buffer. Reads exactly count bytes at from;
//                                  writes the smallest multiple of 8 bytes covering
//                                  count at to (the bytes past count carry no data).
//   copyfromzeph(from, to, count)  buffer -> host. Writes exactly count bytes at to;
//                                  reads the smallest multiple of 8 covering count.
//   hcopytozeph, hcopyfromzeph     the same, in 64-byte blocks, for long rows.
//   copyfromzeph_phased(from, to, count)
//                                  buffer -> host where the byte for host address to
//                                  lies at offset to % 8 of the buffer row at from.
//                                  Writes exactly count bytes at to.
//
// A host side that is not 8-byte aligned goes through a bounce buffer on the stack of
// ROW_COPY_BOUNCE (HROW_COPY_BOUNCE) bytes, which each module sets to what its rows
// need. Rows longer than the bounce buffer go through it in pieces of whole words, so
// both sides see exactly the bytes of a single pass.
//
// Every function here has internal linkage: each module compiles its own copy and
// exports none of it.
#pragma once

#include <cstdint>
#include <cstring>

#ifndef ROW_COPY_BOUNCE
#define ROW_COPY_BOUNCE 520
#endif
#ifndef HROW_COPY_BOUNCE
#define HROW_COPY_BOUNCE 2056
#endif

namespace {
namespace row_copy {

inline bool aligned8(const void *p)
{
    return (reinterpret_cast<uintptr_t>(p) & 7) == 0;
}

// One 8-byte word. A fixed-size memcpy compiles to a single load and store and stays
// defined at any alignment of the host side.
inline void move_word(const uint8_t *from, uint8_t *to)
{
    std::memcpy(to, from, 8);
}

// Moves the whole words of count: blocks of Block bytes, then single words. Returns
// the number of bytes moved (count rounded down to a multiple of 8). A block is one
// fixed-size move, which the compiler turns into the widest moves the host has.
template <int Block>
inline int move_words(const uint8_t *from, uint8_t *to, int count)
{
    static_assert(Block > 0 && Block % 8 == 0, "blocks are whole words");
    int done = 0;
    for (; count - done >= Block; done += Block)
        std::memcpy(to + done, from + done, Block);
    for (; count - done >= 8; done += 8)
        move_word(from + done, to + done);
    return done;
}

// Source 8-byte aligned (the caller's row or the bounce buffer).
template <int Block>
inline void to_zeph_words(const uint8_t *from, uint8_t *to, int count)
{
    int done = move_words<Block>(from, to, count);
    int rest = count - done;
    if (rest == 0)
        return;
    // The last 1 to 7 bytes are gathered into one word so that the buffer side still
    // sees a whole-word store while no source byte past count is read.
    alignas(8) uint8_t tail[8] = {};
    int i = 0;
    for (; i < rest % 4; ++i)
        tail[i] = from[done + i];
    if (rest >= 4)
        std::memcpy(tail + i, from + done + i, 4);
    move_word(tail, to + done);
}

// Target 8-byte aligned (the caller's row or the bounce buffer).
template <int Block>
inline void from_zeph_words(const uint8_t *from, uint8_t *to, int count)
{
    int done = move_words<Block>(from, to, count);
    int rest = count - done;
    if (rest == 0)
        return;
    // The buffer side is read as a whole word; only its first bytes reach the target.
    alignas(8) uint8_t tail[8];
    move_word(from + done, tail);
    for (int i = 0; i < rest; ++i)
        to[done + i] = tail[i];
}

// The next piece through the bounce buffer: all of count unless it exceeds the buffer.
// The value is passed through an empty asm so that the compiler does not see its upper
// bound: knowing the copy into the bounce buffer is short, GCC would inline it as a
// `rep movs`, whose start-up costs more than a whole strip row.
inline int bounce_piece(int count, int bounce)
{
    int piece = count < bounce ? count : bounce;
    asm("" : "+r"(piece));
    return piece;
}

template <int Bounce, int Block>
inline void to_zeph(const uint8_t *from, uint8_t *to, int count)
{
    static_assert(Bounce > 0 && Bounce % 8 == 0, "pieces through the bounce buffer must be whole words");
    if (count <= 0)
        return;
    if (aligned8(from)) {
        to_zeph_words<Block>(from, to, count);
        return;
    }
    alignas(8) uint8_t bounce[Bounce];
    while (count > 0) {
        int piece = bounce_piece(count, Bounce);
        std::memcpy(bounce, from, static_cast<size_t>(piece));
        to_zeph_words<Block>(bounce, to, piece);
        from += piece;
        to += piece;
        count -= piece;
    }
}

template <int Bounce, int Block>
inline void from_zeph(const uint8_t *from, uint8_t *to, int count)
{
    static_assert(Bounce > 0 && Bounce % 8 == 0, "pieces through the bounce buffer must be whole words");
    if (count <= 0)
        return;
    if (aligned8(to)) {
        from_zeph_words<Block>(from, to, count);
        return;
    }
    alignas(8) uint8_t bounce[Bounce];
    while (count > 0) {
        int piece = bounce_piece(count, Bounce);
        from_zeph_words<Block>(from, bounce, piece);
        std::memcpy(to, bounce, static_cast<size_t>(piece));
        from += piece;
        to += piece;
        count -= piece;
    }
}

// The buffer row already has the host row's 8-byte phase: after the bytes up to the
// next 8-byte boundary of to, both sides are aligned and no bounce buffer is needed.
template <int Block>
inline void from_zeph_phased(const uint8_t *from, uint8_t *to, int count)
{
    if (count <= 0)
        return;
    int phase = static_cast<int>(reinterpret_cast<uintptr_t>(to) & 7);
    if (phase != 0) {
        alignas(8) uint8_t head[8];
        move_word(from, head);
        int n = 8 - phase < count ? 8 - phase : count;
        for (int i = 0; i < n; ++i)
            to[i] = head[phase + i];
        from += 8;
        to += n;
        count -= n;
    }
    from_zeph_words<Block>(from, to, count);
}

} // namespace row_copy

inline void copytozeph(const uint8_t *from, uint8_t *to, int count)
{
    row_copy::to_zeph<ROW_COPY_BOUNCE, 32>(from, to, count);
}

inline void copyfromzeph(const uint8_t *from, uint8_t *to, int count)
{
    row_copy::from_zeph<ROW_COPY_BOUNCE, 32>(from, to, count);
}

inline void hcopytozeph(const uint8_t *from, uint8_t *to, int count)
{
    row_copy::to_zeph<HROW_COPY_BOUNCE, 64>(from, to, count);
}

inline void hcopyfromzeph(const uint8_t *from, uint8_t *to, int count)
{
    row_copy::from_zeph<HROW_COPY_BOUNCE, 64>(from, to, count);
}

inline void copyfromzeph_phased(const uint8_t *from, uint8_t *to, int count)
{
    row_copy::from_zeph_phased<32>(from, to, count);
}

} // namespace
