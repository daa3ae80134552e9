// inkmap: L, a, b planes to C, M, Y, K planes through a 33x33x33 colour cube.
//
// The host finds each pixel's cube cell and sends the pixel's raw L, a, b bytes with
// the cell's eight corner entries, two pixels to a 72-byte pair record, 28 records to
// a block; the program image interpolates and returns one 8-byte result word per pair.
#include "binding.h"
#include "inkmap_records.h"
#include "block_loop.h"
#include "call_slot.h"
#include "image_ops_entries.h"
#include "inkmap_images.h"

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>

extern "C" {
QUON_EXPORT inkmap_init_fn init;
}

namespace {

constexpr ptrdiff_t l_step = 4356; // one L grid point: 33 * 33 entries of 4 bytes
constexpr ptrdiff_t a_step = 132;  // one a grid point: 33 entries
constexpr ptrdiff_t b_step = 4;

// Byte offsets of the eight cell corners from the cell's base entry, in the order
// they are sent: bit 0 steps along b, bit 1 along a, bit 2 along L.
constexpr ptrdiff_t corner_offsets[8] = {
    0, b_step, a_step, a_step + b_step, l_step, l_step + b_step, l_step + a_step, l_step + a_step + b_step,
};

const uint8_t *Ltable[256]; // address of cube entry (i >> 3, 0, 0)
int32_t Atable[256];        // byte offset of entry (0, i >> 3, 0)
// Set by the first init that succeeds: until then an entry returns 0.
bool args_set = false;

const uint8_t *base_entry(uint8_t L, uint8_t a, uint8_t b)
{
    return Ltable[L] + Atable[a] + b_step * (b >> 3);
}

// One plane cursor per side: the three input or four output planes walk together.
template <typename Byte, int Planes>
struct pair_cursor {
    Byte *row[Planes];
    int stride;
    int pairs_per_row;
    int pair = 0; // pair index within the current row
    int rows_left;

    Byte *at(int plane, int offset) const { return row[plane] + 2 * pair + offset; }

    // The second pixel of a pair; on an odd width the last pair has none, and the
    // row's last pixel stands in so that nothing past the row is touched.
    int second_offset(int width) const { return (width & 1) != 0 && pair == pairs_per_row - 1 ? 0 : 1; }

    void next()
    {
        if (++pair < pairs_per_row)
            return;
        pair = 0;
        --rows_left;
        for (Byte *&r : row)
            r += stride;
    }
};

uint32_t load_word(const uint8_t *p)
{
    uint32_t w;
    std::memcpy(&w, p, 4);
    return w;
}

// Two 4-byte pieces as the 8 bytes first, second, in memory order whatever the
// host's byte order.
uint64_t join(uint32_t first, uint32_t second)
{
    if constexpr (std::endian::native == std::endian::little)
        return uint64_t(first) | uint64_t(second) << 32;
    else
        return uint64_t(first) << 32 | uint64_t(second);
}

void store_double(uint8_t *to, uint64_t w) { std::memcpy(to, &w, 8); }

uint64_t load_double(const uint8_t *p)
{
    uint64_t w;
    std::memcpy(&w, p, 8);
    return w;
}

// Corners c and c + 1 (one step along b) of both pixels, from the two entries that
// lie side by side in the cube at each pixel's corner c: one 8-byte load a pixel,
// written as the record's 16 bytes for the two corners (c of the first pixel, c of
// the second, c + 1 of the first, c + 1 of the second).
void store_corner_pair(uint8_t *to, const uint8_t *first, const uint8_t *second)
{
    if constexpr (std::endian::native == std::endian::little) {
        const uint64_t f = load_double(first), s = load_double(second);
        store_double(to, (f & 0xffffffffu) | s << 32);
        store_double(to + 8, f >> 32 | (s & ~uint64_t(0xffffffffu)));
    } else {
        store_double(to, join(load_word(first), load_word(second)));
        store_double(to + 8, join(load_word(first + b_step), load_word(second + b_step)));
    }
}

// The record goes out as whole double words built in registers: writing its bytes to
// a staging copy and reading them back as words made the processor wait on each
// read until the narrow writes under it had landed.
void write_record(uint8_t *to, const uint8_t *const in[3], int second)
{
    const uint8_t *pixel_base[2];
    uint32_t raw[2];
    for (int pixel = 0; pixel < 2; ++pixel) {
        const int offset = pixel == 0 ? 0 : second;
        const uint8_t L = in[0][offset], a = in[1][offset], b = in[2][offset];
        const uint8_t bytes[4] = {L, a, b, 0};
        raw[pixel] = load_word(bytes);
        pixel_base[pixel] = base_entry(L, a, b);
    }
    store_double(to, join(raw[0], raw[1]));
    // Corners 2k and 2k + 1 differ only along b.
    for (int c = 0; c < 8; c += 2)
        store_corner_pair(to + INKMAP_RECORD_CORNERS + 8 * c, pixel_base[0] + corner_offsets[c],
                          pixel_base[1] + corner_offsets[c]);
}

// One call's pairs: the fill side writes 28 pair records to a block, the drain side
// takes one result word per pair back into the four output planes.
struct pairs {
    pair_cursor<const uint8_t, 3> fill;
    pair_cursor<uint8_t, 4> drain;
    int width;

    bool all_back() const { return drain.rows_left <= 0; }
    bool more_to_send() const { return fill.rows_left > 0; }

    void place(xfer_block *block)
    {
        uint8_t *buffer = quon::buffer_of(block);
        for (int p = 0; p < INKMAP_PAIRS_PER_BLOCK && fill.rows_left > 0; ++p) {
            const uint8_t *in[3] = {fill.at(0, 0), fill.at(1, 0), fill.at(2, 0)};
            write_record(buffer + INKMAP_RECORD_BYTES * p, in, fill.second_offset(width));
            fill.next();
        }
    }

    void take_back(const xfer_block *block)
    {
        const uint8_t *buffer = quon::buffer_of(block);
        for (int p = 0; p < INKMAP_PAIRS_PER_BLOCK && drain.rows_left > 0; ++p) {
            uint8_t result[8];
            std::memcpy(result, buffer + INKMAP_RESULT_BYTES * p, INKMAP_RESULT_BYTES);
            const int second = drain.second_offset(width);
            for (int plane = 0; plane < 4; ++plane) {
                *drain.at(plane, 0) = result[plane];
                if (second != 0)
                    *drain.at(plane, 1) = result[4 + plane];
            }
            drain.next();
        }
    }
};

extern "C" int zephINKMAP(const uint8_t *L, const uint8_t *a, const uint8_t *b, uint8_t *C, uint8_t *M, uint8_t *Y,
                          uint8_t *K, int rows, int width, int src_stride, int dst_stride)
{
    const module_calls::call_slot slot;
    if (!slot || !args_set)
        return 0;
    xfer_block *block = quon_start(inkmap, nullptr, 0);
    if (block == nullptr)
        return 0;
    // A non-positive size converts nothing (the counters would otherwise run on
    // through memory that is not the caller's).
    const int pairs_per_row = width > 0 ? (width + 1) / 2 : 0;
    const int area_rows = pairs_per_row > 0 && rows > 0 ? rows : 0;
    pairs area{{{L, a, b}, src_stride, pairs_per_row, 0, area_rows},
               {{C, M, Y, K}, dst_stride, pairs_per_row, 0, area_rows},
               width};
    block_loop::run(area, block);
    quon_stop();
    return 1;
}

} // namespace

static_assert(std::is_same_v<decltype(zephINKMAP), inkmap_convert_fn>, "the entry init returns");

extern "C" void *init(const uint8_t *cube)
{
    const module_calls::call_slot slot;
    if (!slot || bind_access_library() == 0)
        return nullptr;
    for (int i = 0; i < 256; ++i) {
        Ltable[i] = cube + l_step * (i >> 3);
        Atable[i] = int32_t(a_step * (i >> 3));
    }
    args_set = true;
    return reinterpret_cast<void *>(&zephINKMAP);
}
