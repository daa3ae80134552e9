// hscale: horizontal polyphase resampling. Output columns go in batches of up to 16;
// each batch sends one record (where every column's taps start in a buffer row and
// which phase block it uses), then the batch's source rows in blocks of up to 32 rows
// of 64 bytes. Results come back 16 bytes per row and are placed by counters.
#include "binding.h"
#include "call_slot.h"
#include "image_ops_entries.h"
#include "hscale_images.h"
#include "batch_exchange.h"
#include "phase_taps.h"
#include "row_copy.h"

#include <cstdint>
#include <cstdio>
#include <cstring>

extern "C" {
QUON_EXPORT hscale_init_fn init;
QUON_EXPORT hscale_apply_fn apply;
}

namespace {

constexpr int batch_columns = 16;

alignas(8) unsigned char args[RESAMPLE_ARGS_BYTES];
// Set by the first init that succeeds: until then an entry returns 0.
bool args_set = false;

template <int N>
void move(const uint8_t *from, uint8_t *to)
{
    unsigned char word[N];
    std::memcpy(word, from, N);
    std::memcpy(to, word, N);
}

// One source row of bytes (a multiple of 8) into a buffer row. A row that starts
// 8-byte aligned moves in 8-byte words, 32 bytes at a time while it can; a row at
// 4 mod 8 (every second row when the stride is 4 mod 8) moves in 4-byte words.
void place_row(const uint8_t *row, uint8_t *to, int bytes)
{
    int done = 0;
    if ((reinterpret_cast<uintptr_t>(row) & 7) == 0) {
        for (; bytes - done >= 32; done += 32)
            for (int w = 0; w < 32; w += 8)
                move<8>(row + done + w, to + done + w);
        for (; done < bytes; done += 8)
            move<8>(row + done, to + done);
    } else {
        for (; bytes - done >= 32; done += 32)
            for (int w = 0; w < 32; w += 4)
                move<4>(row + done + w, to + done + w);
        for (; done < bytes; done += 4)
            move<4>(row + done, to + done);
    }
}

// A full batch's 16 result bytes: two 8-byte moves when the row and every later row
// stay 8-byte aligned, else four 4-byte moves.
void take_full_row(const uint8_t *from, uint8_t *to, int dst_stride)
{
    if (((reinterpret_cast<uintptr_t>(to) | static_cast<uintptr_t>(dst_stride)) & 4) == 0) {
        move<8>(from, to);
        move<8>(from + 8, to + 8);
    } else {
        for (int w = 0; w < 16; w += 4)
            move<4>(from + w, to + w);
    }
}

// One apply call: the area, the tables and the progress of the exchange.
struct call {
    const uint8_t *src;
    uint8_t *dst;
    int height, out_width, src_stride, dst_stride;
    const int16_t *positions;
    const uint8_t *phases;
    int tap_count;
    uintptr_t adjusted_src; // the area's first tap: tap_count / 2 - 1 columns before src

    alignas(8) unsigned char record[RESAMPLE_BATCH_RECORD_BYTES] = {};
    int32_t offsets[batch_columns] = {};
    int next_column = 0;
    bool batch_pending = true;
    int batch_cols = 0;
    int rows_sent = 0;
    int span = 0;
    int placed = 0; // bytes of each row placed: the span, within one buffer row
    uintptr_t row_pointer = 0;
    int rows_back = 0;
    int columns_back = 0;

    bool all_back() const { return columns_back >= out_width; }
    bool batches_left() const { return next_column < out_width; }

    void start_batch(unsigned char *buffer);
    void fill_block(xfer_block *block);
    void read_back(const xfer_block *block);
};

// Opens the next batch of up to 16 columns and puts its record in the buffer.
void call::start_batch(unsigned char *buffer)
{
    batch_pending = false;
    rows_sent = 0;
    batch_cols = out_width - next_column < batch_columns ? out_width - next_column : batch_columns;
    const int first = positions[next_column];
    batch_exchange::gather(record, offsets, args, positions + next_column, phases + next_column,
                           batch_cols);
    const uintptr_t start = adjusted_src + static_cast<uintptr_t>(static_cast<intptr_t>(first));
    const int remainder = static_cast<int>(start & 7);
    row_pointer = start - static_cast<uintptr_t>(remainder);
    span = offsets[batch_cols - 1] + tap_count + remainder;
    span += ((8 - span) % 8 + 8) % 8; // up to a multiple of 8
    if (span > RESAMPLE_ROW_BYTES)
        std::printf("HSCALE ERROR %d > 64\n", span);
    // A row never spills into the next buffer row, and positions that run backwards
    // place nothing.
    placed = span < 0 ? 0 : span > RESAMPLE_ROW_BYTES ? RESAMPLE_ROW_BYTES : span;
    big_endian::store32(record + RESAMPLE_BATCH_ROW_BYTES, RESAMPLE_ROW_BYTES);
    big_endian::store32(record + RESAMPLE_BATCH_ROWS, RESAMPLE_BUFFER_ROWS);
    for (int g = 0; g < batch_columns; ++g)
        record[RESAMPLE_BATCH_OFFSETS + g] = static_cast<unsigned char>(offsets[g] + remainder);
    copytozeph(record, buffer, RESAMPLE_BATCH_RECORD_BYTES);
}

// The open batch's next rows, up to 32, into a data block.
void call::fill_block(xfer_block *block)
{
    unsigned char *buffer = quon::buffer_of(block);
    const int rows = height - rows_sent < RESAMPLE_BUFFER_ROWS ? height - rows_sent : RESAMPLE_BUFFER_ROWS;
    block->rows = rows;
    block->width = batch_cols;
    block->first = next_column;
    block->pitch = RESAMPLE_ROW_BYTES;
    for (int i = 0; i < rows; ++i) {
        place_row(reinterpret_cast<const uint8_t *>(row_pointer), buffer + RESAMPLE_ROW_BYTES * i, placed);
        row_pointer += static_cast<uintptr_t>(static_cast<intptr_t>(src_stride));
    }
    rows_sent += rows;
    if (rows_sent >= height) {
        batch_pending = true;
        next_column += batch_cols;
    }
}

// A returned data block's results to the destination, placed by the counters.
void call::read_back(const xfer_block *block)
{
    const unsigned char *buffer = quon::buffer_of(block);
    const int rows = block->rows;
    const int width = block->width;
    const int pitch = block->pitch;
    uint8_t *d = dst + static_cast<ptrdiff_t>(rows_back) * dst_stride + columns_back;
    for (int i = 0; i < rows; ++i) {
        const uint8_t *from = buffer + static_cast<ptrdiff_t>(pitch) * i;
        uint8_t *to = d + static_cast<ptrdiff_t>(i) * dst_stride;
        if (width == batch_columns)
            take_full_row(from, to, dst_stride);
        else
            copyfromzeph(from, to, width);
    }
    rows_back += rows;
    if (rows_back >= height) {
        rows_back = 0;
        columns_back += width;
    }
}

} // namespace

extern "C" void *init(int tap_count, const int16_t *taps)
{
    const module_calls::call_slot slot;
    if (!slot || bind_access_library() == 0)
        return nullptr;
    if (tap_count < 1)
        return nullptr;
    phase_taps::fill(args, tap_count, taps);
    args_set = true;
    return reinterpret_cast<void *>(&apply);
}

extern "C" int apply(const uint8_t *src, uint8_t *dst, int height, int out_width, int src_stride, int dst_stride,
                     const int16_t *positions, const uint8_t *phases)
{
    const module_calls::call_slot slot;
    if (!slot || !args_set)
        return 0;
    xfer_block *block = quon_start(hscale, args, RESAMPLE_ARGS_BYTES);
    if (block == nullptr)
        return 0;
    const int tap_count = phase_taps::tap_count_of(args);
    call c{src,
           dst,
           height,
           out_width,
           src_stride,
           dst_stride,
           positions,
           phases,
           tap_count,
           reinterpret_cast<uintptr_t>(src) - static_cast<uintptr_t>(tap_count / 2) + 1};
    batch_exchange::run(c, block);
    quon_stop();
    return 1;
}
