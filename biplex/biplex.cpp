// Separable filtering of one plane with an odd kernel of 3 to 101 taps.
//
// init stores the kernel and picks the path: 3 to 9 taps run through apply, 11 and 13
// through simple_apply (one image per kernel length that filters a block in both
// directions), 15 to 101 through applyn (a row pass into the caller's intermediate
// buffer, then a column pass).
#include "big_endian.h"
#include "binding.h"
#include "biplex_records.h"
#include "block_loop.h"
#include "call_slot.h"
#include "image_ops_entries.h"
#include "biplex_images.h"
#include "row_copy.h"
#include "shift_word.h"
#include "strip_batches.h"

#include <cstdint>
#include <cstring>

extern "C" {
QUON_EXPORT biplex_init_fn init;
QUON_EXPORT biplex_entry_fn apply;
QUON_EXPORT biplex_entry_fn simple_apply;
QUON_EXPORT biplex_applyn_fn applyn;
QUON_EXPORT biplex_entry_fn applyn_rows;
QUON_EXPORT biplex_entry_fn applyn_cols;
}

namespace {

constexpr int max_half = 50;
constexpr int first_long_half = 7;

// Records handed to the images (biplex_records.h), big-endian (the coprocessor's
// byte order).
alignas(8) uint8_t args[BIPLEX_ARGS_BYTES];
alignas(8) uint8_t rowcol_args[BIPLEX_ROWCOL_ARGS_BYTES];
const unsigned char *zeph_code;
// Which record an init has filled: an entry whose record was never filled returns 0.
bool short_args_set = false;
bool rowcol_args_set = false;

// Input column 0 at byte 8 of every row, results from byte 0.
constexpr shift_word noshift = {{8, 8, 0, 0}};

const unsigned char *short_image(int half)
{
    switch (half) {
    case 1: return biplex3x3;
    case 2: return biplex5x5;
    case 3: return biplex7x7;
    case 4: return biplex9x9;
    case 5: return biplex11x11;
    default: return biplex13x13;
    }
}

int chunk_width_for(int taps)
{
    int room = BIPLEX_ROW_PASS_BYTES - (taps - 1);
    return room - room % 8;
}

// The two short strip drivers differ only in how rows are aligned: apply works to 4
// bytes and tells the image each row class's offset through the shift word;
// simple_apply needs 8-aligned rows and always puts column 0 at byte 8.
enum class strips { shifted, aligned8 };

// One short-kernel call's strips: a batch's rows with taps - 1 rows of context into
// the buffer, the results back to the destination.
template <strips Kind>
struct short_strips {
    const uint8_t *src;
    uint8_t *dst;
    int src_stride, dst_stride;
    int taps, half;
    shift_word word; // for full strips
    bool same_phase; // source and destination at the same offset mod the alignment

    void place_strip(uint8_t *buffer, int v, int w, int rows, int len) const
    {
        const uint8_t *p = src + static_cast<intptr_t>(v - half) * src_stride + w;
        for (int i = 0; i < rows + taps - 1; ++i, p += src_stride) {
            uint8_t *row = buffer + BIPLEX_SHORT_ROW_BYTES * i;
            if (len < strip_columns)
                copytozeph(p - 8, row, len + 14);
            else if constexpr (Kind == strips::shifted)
                place_strip_row(p, row);
            else
                std::memcpy(row, p - 8, BIPLEX_SHORT_ROW_BYTES);
        }
        if constexpr (Kind == strips::shifted)
            store_shift_word(buffer, len < strip_columns ? noshift : word);
    }

    void take_strip(const uint8_t *buffer, int u, int k, int rows, int len) const
    {
        for (int r = 0; r < rows; ++r) {
            const uint8_t *row = buffer + BIPLEX_SHORT_ROW_BYTES * (half + r);
            uint8_t *q = dst + static_cast<intptr_t>(u + r) * dst_stride + k;
            if (len == strip_columns && same_phase) {
                if constexpr (Kind == strips::shifted)
                    take_strip_row(row, q);
                else
                    std::memcpy(q, row, strip_columns);
            } else {
                copyfromzeph(row, q, len);
            }
        }
    }
};

template <strips Kind>
int run_short(const uint8_t *src, uint8_t *dst, int width, int height, int src_stride, int dst_stride)
{
    xfer_block *block = quon_start(zeph_code, args, BIPLEX_ARGS_BYTES);
    if (block == nullptr)
        return 0;

    const int taps = big_endian::load32(args + BIPLEX_ARGS_TAPS);
    const int half = (taps - 1) / 2;
    const int batch_limit = BIPLEX_SHORT_BUFFER_ROWS - (taps - 1);
    const uintptr_t src_address = reinterpret_cast<uintptr_t>(src);
    const uintptr_t dst_address = reinterpret_cast<uintptr_t>(dst);
    const int align = Kind == strips::shifted ? 4 : 8;
    const int lead = lead_columns(src_address, width, align);
    const bool same_phase = src_address % static_cast<uintptr_t>(align) == dst_address % static_cast<uintptr_t>(align);
    shift_word word = noshift;
    if constexpr (Kind == strips::shifted)
        word = make_shift_word(src_address, dst_address, src_stride, dst_stride, half, lead, noshift);

    short_strips<Kind> area{src, dst, src_stride, dst_stride, taps, half, word, same_phase};
    strip_batches<short_strips<Kind>> batches(area, width, height, batch_limit, strip_columns, lead);
    block_loop::run(batches, block);
    quon_stop();
    return 1;
}

// The row pass: one source row (with taps - 1 columns of context) per block, each
// filtered row back into the intermediate buffer.
struct row_pass_rows {
    const uint8_t *p; // next source row to send, taps / 2 columns before the chunk
    uint8_t *dst;     // next intermediate row to receive
    int src_stride, dst_stride;
    int width, taps;
    int rows; // rows to send: the chunk's height plus taps - 1 of context
    int sent = 0;
    int received = 0;

    bool all_back() const { return received >= rows; }
    bool more_to_send() const { return sent < rows; }

    void place(xfer_block *block)
    {
        hcopytozeph(p, quon::buffer_of(block), taps - 1 + width);
        ++sent;
        p += src_stride;
    }

    void take_back(const xfer_block *block)
    {
        hcopyfromzeph(quon::buffer_of(block), dst, width);
        ++received;
        dst += dst_stride;
    }
};

// The column pass: strips of up to 16 columns of the intermediate buffer, every
// batch with taps - 1 rows of context below it.
struct column_strips {
    const uint8_t *src;
    uint8_t *dst;
    int src_stride, dst_stride;
    int taps;

    void place_strip(uint8_t *buffer, int v, int w, int rows, int len) const
    {
        const int words = len <= 8 ? 1 : 2;
        const uint8_t *p = src + static_cast<intptr_t>(v) * src_stride + w;
        for (int i = 0; i < rows + taps - 1; ++i, p += src_stride)
            std::memcpy(buffer + BIPLEX_COLUMN_ROW_BYTES * i, p, static_cast<size_t>(8 * words));
    }

    void take_strip(const uint8_t *buffer, int u, int k, int rows, int len) const
    {
        uint8_t *q = dst + static_cast<intptr_t>(u) * dst_stride + k;
        const bool aligned = reinterpret_cast<uintptr_t>(q) % 8 == 0;
        const int whole = aligned ? len - len % 8 : 0;
        for (int r = 0; r < rows; ++r, q += dst_stride) {
            const uint8_t *row = buffer + BIPLEX_COLUMN_ROW_BYTES * r;
            for (int x = 0; x < whole; x += 8)
                std::memcpy(q + x, row + x, 8);
            for (int x = whole; x < len; ++x)
                q[x] = row[x];
        }
    }
};

int rowcol_taps_value()
{
    return big_endian::load32(rowcol_args + BIPLEX_ROWCOL_TAPS);
}

int row_pass(const uint8_t *src, uint8_t *dst, int width, int height, int src_stride, int dst_stride);
int column_pass(const uint8_t *src, uint8_t *dst, int width, int height, int src_stride, int dst_stride);

} // namespace

extern "C" void *init(const void *kernel, int half)
{
    const module_calls::call_slot slot;
    if (!slot || bind_access_library() == 0)
        return nullptr;
    // A one-tap kernel would reach applyn with whatever long kernel came before it:
    // half 0 is refused like any other size out of range.
    if (half < 1 || half > max_half)
        return nullptr;
    const int taps = 2 * half + 1;
    if (half < first_long_half) {
        // The caller's 16-bit values go to the image unchanged, in its byte order.
        const auto *coef = static_cast<const uint8_t *>(kernel);
        big_endian::store32(args + BIPLEX_ARGS_TAPS, static_cast<uint32_t>(taps));
        for (int i = 0; i < taps; ++i) {
            uint16_t value;
            std::memcpy(&value, coef + 2 * i, 2);
            args[BIPLEX_ARGS_COEF + 2 * i] = static_cast<uint8_t>(value >> 8);
            args[BIPLEX_ARGS_COEF + 2 * i + 1] = static_cast<uint8_t>(value);
        }
        zeph_code = short_image(half);
        short_args_set = true;
        return reinterpret_cast<void *>(half < 5 ? &apply : &simple_apply);
    }
    big_endian::store32(rowcol_args + BIPLEX_ROWCOL_TAPS, static_cast<uint32_t>(taps));
    std::memset(rowcol_args + BIPLEX_ROWCOL_COEF, 0, BIPLEX_ROWCOL_COEF_SLOTS);
    std::memcpy(rowcol_args + BIPLEX_ROWCOL_COEF, kernel, static_cast<size_t>(taps));
    rowcol_args_set = true;
    return reinterpret_cast<void *>(&applyn);
}

extern "C" int apply(const uint8_t *src, uint8_t *dst, int width, int height, int src_stride, int dst_stride)
{
    const module_calls::call_slot slot;
    if (!slot || !short_args_set)
        return 0;
    return run_short<strips::shifted>(src, dst, width, height, src_stride, dst_stride);
}

extern "C" int simple_apply(const uint8_t *src, uint8_t *dst, int width, int height, int src_stride, int dst_stride)
{
    const module_calls::call_slot slot;
    if (!slot || !short_args_set)
        return 0;
    return run_short<strips::aligned8>(src, dst, width, height, src_stride, dst_stride);
}

extern "C" int applyn(const uint8_t *src, uint8_t *dst, int width, int height, int src_stride, int dst_stride,
                      uint8_t *tmp_buff)
{
    const module_calls::call_slot slot;
    if (!slot || !rowcol_args_set)
        return 0;
    const int chunk = chunk_width_for(rowcol_taps_value());
    for (int x = 0; x < width; x += chunk) {
        int len = width - x < chunk ? width - x : chunk;
        if (row_pass(src + x, tmp_buff + x, len, height, src_stride, src_stride) == 0)
            return 0;
    }
    return column_pass(tmp_buff, dst, width, height, src_stride, dst_stride) != 0 ? 1 : 0;
}

extern "C" int applyn_rows(const uint8_t *src, uint8_t *dst, int width, int height, int src_stride, int dst_stride)
{
    const module_calls::call_slot slot;
    if (!slot || !rowcol_args_set)
        return 0;
    return row_pass(src, dst, width, height, src_stride, dst_stride);
}

extern "C" int applyn_cols(const uint8_t *src, uint8_t *dst, int width, int height, int src_stride, int dst_stride)
{
    const module_calls::call_slot slot;
    if (!slot || !rowcol_args_set)
        return 0;
    return column_pass(src, dst, width, height, src_stride, dst_stride);
}

namespace {

int row_pass(const uint8_t *src, uint8_t *dst, int width, int height, int src_stride, int dst_stride)
{
    big_endian::store32(rowcol_args + BIPLEX_ROWCOL_CHUNK_WIDTH, static_cast<uint32_t>(width));
    xfer_block *block = quon_start(wrows, rowcol_args, BIPLEX_ROWCOL_ARGS_BYTES);
    if (block == nullptr)
        return 0;
    const int taps = rowcol_taps_value();
    const int half = (taps - 1) / 2;
    const uint8_t *first = src - static_cast<intptr_t>(half) * src_stride - half;
    row_pass_rows rows{first, dst, src_stride, dst_stride, width, taps, height + taps - 1};
    block_loop::run(rows, block);
    quon_stop();
    return 1;
}

int column_pass(const uint8_t *src, uint8_t *dst, int width, int height, int src_stride, int dst_stride)
{
    xfer_block *block = quon_start(wcols, rowcol_args, BIPLEX_ROWCOL_ARGS_BYTES);
    if (block == nullptr)
        return 0;
    const int taps = rowcol_taps_value();
    const int batch_limit = BIPLEX_COLUMN_BUFFER_ROWS - (taps - 1);
    column_strips area{src, dst, src_stride, dst_stride, taps};
    strip_batches<column_strips> batches(area, width, height, batch_limit, BIPLEX_COLUMN_ROW_BYTES, 0);
    block_loop::run(batches, block);
    quon_stop();
    return 1;
}

} // namespace
