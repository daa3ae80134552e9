// vscale: vertical polyphase resampling. Output rows go in batches of up to 8; each
// batch sends one record (which buffer row holds each output row's first tap and which
// phase block it uses), then the batch's source rows in vertical strips of up to 64
// columns, all rows of the batch's span in every strip. Result rows replace the first
// buffer rows and are placed by counters.
#include "binding.h"
#include "phase_taps.h"
#include "row_copy.h"

#include <cstdint>
#include <cstdio>
#include <cstring>

extern "C" {
QUON_EXPORT extern const unsigned char vscale[912];
QUON_EXPORT extern unsigned char zeph_buff[2048];
QUON_EXPORT void *init(int tap_count, const int16_t *taps);
QUON_EXPORT int apply(const uint8_t *src, uint8_t *dst, int out_height, int width, int src_stride, int dst_stride,
                      const int16_t *positions, const uint8_t *phases);
}

// Part of the module's exported interface; the module itself never touches it.
alignas(8) unsigned char zeph_buff[2048];

namespace {

constexpr int batch_rows = 8;
constexpr int strip_columns = 64;
constexpr int block_rows = 32;
constexpr int row_bytes = 64;
constexpr int record_bytes = 288;
constexpr int record_offsets = 16;
constexpr int record_slots = 32;

alignas(8) unsigned char args[phase_taps::record_bytes];

int apply_batches(xfer_block *block, const uint8_t *src, uint8_t *dst, int out_height, int width, int src_stride,
                  int dst_stride, const int16_t *positions, const uint8_t *phases)
{
    const int tap_count = phase_taps::tap_count_of(args);
    const ptrdiff_t stride = src_stride;
    const uintptr_t adjusted_src =
        reinterpret_cast<uintptr_t>(src) - static_cast<uintptr_t>((tap_count / 2 - 1) * stride);

    alignas(8) unsigned char record[record_bytes] = {};
    int32_t offsets[16] = {};
    int next_row = 0;
    bool batch_pending = true;
    int batch_count = 0;
    int columns_sent = 0;
    int span = 0;
    int placed = 0; // source rows placed per strip: the span, within one buffer
    uintptr_t batch_start = 0;
    int rows_back = 0;
    int columns_back = 0;

    while (rows_back < out_height) {
        const int32_t state = quon::load_state(block);
        if (state == QUON_STATE_FREE) {
            unsigned char *buffer = quon::buffer_of(block);
            if (batch_pending && next_row < out_height) {
                batch_pending = false;
                columns_sent = 0;
                batch_count = out_height - next_row < batch_rows ? out_height - next_row : batch_rows;
                const int first = positions[next_row];
                for (int g = 0; g < batch_count; ++g) {
                    offsets[g] = positions[next_row + g] - first;
                    std::memcpy(record + record_slots + phase_taps::block_bytes * g,
                                phase_taps::block_of(args, phases[next_row + g] & 31), phase_taps::block_bytes);
                }
                span = offsets[batch_count - 1] + tap_count;
                if (span > block_rows)
                    std::printf("VSCALE ERROR %d > 32\n", span);
                // Never more rows than a buffer holds; positions that run backwards
                // place none.
                placed = span < 0 ? 0 : span > block_rows ? block_rows : span;
                batch_start = adjusted_src + static_cast<uintptr_t>(first * stride);
                phase_taps::put_be32(record, row_bytes);
                for (int g = 0; g < batch_rows; ++g)
                    record[record_offsets + g] = static_cast<unsigned char>(offsets[g]);
                copytozeph(record, buffer, record_bytes);
                quon::store_state(block, QUON_TAG_RECORD);
                block = quon_send(block);
            } else if (batch_pending) {
                block = quon_send(block); // everything is out: only results are awaited
            } else {
                const int columns = width - columns_sent < strip_columns ? width - columns_sent : strip_columns;
                block->width = columns;
                block->rows = batch_count;
                block->first = next_row;
                for (int j = 0; j < placed; ++j)
                    copytozeph(reinterpret_cast<const uint8_t *>(batch_start + static_cast<uintptr_t>(j * stride)) +
                                   columns_sent,
                               buffer + row_bytes * j, columns);
                columns_sent += columns;
                if (columns_sent >= width) {
                    batch_pending = true;
                    next_row += batch_count;
                }
                quon::store_state(block, QUON_TAG_DATA);
                block = quon_send(block);
            }
        } else if (state == QUON_TAG_RECORD) {
            quon::store_state(block, QUON_STATE_FREE);
        } else if (state == QUON_TAG_DATA) {
            const unsigned char *buffer = quon::buffer_of(block);
            const int rows = block->rows;
            const int columns = block->width;
            uint8_t *d = dst + static_cast<ptrdiff_t>(rows_back) * dst_stride + columns_back;
            for (int i = 0; i < rows; ++i)
                copyfromzeph(buffer + row_bytes * i, d + static_cast<ptrdiff_t>(i) * dst_stride, columns);
            columns_back += columns;
            if (columns_back >= width) {
                columns_back = 0;
                rows_back += rows;
            }
            quon::store_state(block, QUON_STATE_FREE);
        }
    }
    return 1;
}

} // namespace

void *init(int tap_count, const int16_t *taps)
{
    if (!load_shared_code())
        return nullptr;
    if (tap_count < 1)
        return nullptr;
    phase_taps::fill(args, tap_count, taps);
    return reinterpret_cast<void *>(&apply);
}

int apply(const uint8_t *src, uint8_t *dst, int out_height, int width, int src_stride, int dst_stride,
          const int16_t *positions, const uint8_t *phases)
{
    xfer_block *block = quon_start(vscale, args, phase_taps::record_bytes);
    if (block == nullptr)
        return 0;
    apply_batches(block, src, dst, out_height, width, src_stride, dst_stride, positions, phases);
    quon_stop();
    return 1;
}
