// vscale: vertical polyphase resampling. Output rows go in batches of up to 8; each
// batch sends one record (which buffer row holds each output row's first tap and which
// phase block it uses), then the batch's source rows in vertical strips of up to 64
// columns, all rows of the batch's span in every strip. Result rows replace the first
// buffer rows and are placed by counters.
#include "binding.h"
#include "call_slot.h"
#include "image_ops_entries.h"
#include "vscale_images.h"
#include "batch_exchange.h"
#include "phase_taps.h"
#include "row_copy.h"

#include <cstdint>
#include <cstdio>
#include <cstring>

extern "C" {
QUON_EXPORT extern unsigned char zeph_buff[2048];
QUON_EXPORT vscale_init_fn init;
QUON_EXPORT vscale_apply_fn apply;
}

// Part of the module's exported interface; the module itself never touches it.
alignas(8) unsigned char zeph_buff[2048];

namespace {

constexpr int batch_rows = 8;
constexpr int strip_columns = 64;

alignas(8) unsigned char args[RESAMPLE_ARGS_BYTES];
// Set by the first init that succeeds: until then an entry returns 0.
bool args_set = false;

// One apply call: the area, the tables and the progress of the exchange.
struct call {
    const uint8_t *src;
    uint8_t *dst;
    int out_height, width, src_stride, dst_stride;
    const int16_t *positions;
    const uint8_t *phases;
    int tap_count;
    uintptr_t adjusted_src; // where position 0's first tap row starts: tap_count / 2 - 1 rows above src

    alignas(8) unsigned char record[RESAMPLE_BATCH_RECORD_BYTES] = {};
    int32_t offsets[16] = {}; // the first 8 are used
    int next_row = 0;
    bool batch_pending = true;
    int batch_count = 0;
    int columns_sent = 0;
    int span = 0;
    int placed = 0; // source rows placed per strip: the span, within one buffer
    uintptr_t batch_start = 0;
    int rows_back = 0;
    int columns_back = 0;

    bool all_back() const { return rows_back >= out_height; }
    bool batches_left() const { return next_row < out_height; }

    void start_batch(unsigned char *buffer);
    void fill_block(xfer_block *block);
    void read_back(const xfer_block *block);
};

// Opens the next batch of up to 8 output rows and puts its record in the buffer.
void call::start_batch(unsigned char *buffer)
{
    batch_pending = false;
    columns_sent = 0;
    batch_count = out_height - next_row < batch_rows ? out_height - next_row : batch_rows;
    const int first = positions[next_row];
    batch_exchange::gather(record, offsets, args, positions + next_row, phases + next_row,
                           batch_count);
    span = offsets[batch_count - 1] + tap_count;
    if (span > RESAMPLE_BUFFER_ROWS)
        std::printf("VSCALE ERROR %d > 32\n", span);
    // Never more rows than a buffer holds; positions that run backwards place none.
    placed = span < 0 ? 0 : span > RESAMPLE_BUFFER_ROWS ? RESAMPLE_BUFFER_ROWS : span;
    batch_start = adjusted_src + static_cast<uintptr_t>(first * static_cast<ptrdiff_t>(src_stride));
    big_endian::store32(record + RESAMPLE_BATCH_ROW_BYTES, RESAMPLE_ROW_BYTES);
    for (int g = 0; g < batch_rows; ++g)
        record[RESAMPLE_BATCH_OFFSETS + g] = static_cast<unsigned char>(offsets[g]);
    copytozeph(record, buffer, RESAMPLE_BATCH_RECORD_BYTES);
}

// The open batch's next strip of up to 64 columns, every row of its span, into a
// data block.
void call::fill_block(xfer_block *block)
{
    unsigned char *buffer = quon::buffer_of(block);
    const int columns = width - columns_sent < strip_columns ? width - columns_sent : strip_columns;
    block->width = columns;
    block->rows = batch_count;
    block->first = next_row;
    for (int j = 0; j < placed; ++j) {
        const uintptr_t row = batch_start + static_cast<uintptr_t>(j * static_cast<ptrdiff_t>(src_stride));
        copytozeph(reinterpret_cast<const uint8_t *>(row) + columns_sent, buffer + RESAMPLE_ROW_BYTES * j, columns);
    }
    columns_sent += columns;
    if (columns_sent >= width) {
        batch_pending = true;
        next_row += batch_count;
    }
}

// A returned data block's result rows to the destination, placed by the counters.
void call::read_back(const xfer_block *block)
{
    const unsigned char *buffer = quon::buffer_of(block);
    const int rows = block->rows;
    const int columns = block->width;
    uint8_t *d = dst + static_cast<ptrdiff_t>(rows_back) * dst_stride + columns_back;
    for (int i = 0; i < rows; ++i)
        copyfromzeph(buffer + RESAMPLE_ROW_BYTES * i, d + static_cast<ptrdiff_t>(i) * dst_stride, columns);
    columns_back += columns;
    if (columns_back >= width) {
        columns_back = 0;
        rows_back += rows;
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

extern "C" int apply(const uint8_t *src, uint8_t *dst, int out_height, int width, int src_stride, int dst_stride,
                     const int16_t *positions, const uint8_t *phases)
{
    const module_calls::call_slot slot;
    if (!slot || !args_set)
        return 0;
    xfer_block *block = quon_start(vscale, args, RESAMPLE_ARGS_BYTES);
    if (block == nullptr)
        return 0;
    const int tap_count = phase_taps::tap_count_of(args);
    call c{src,
           dst,
           out_height,
           width,
           src_stride,
           dst_stride,
           positions,
           phases,
           tap_count,
           reinterpret_cast<uintptr_t>(src) -
               static_cast<uintptr_t>((tap_count / 2 - 1) * static_cast<ptrdiff_t>(src_stride))};
    batch_exchange::run(c, block);
    quon_stop();
    return 1;
}
