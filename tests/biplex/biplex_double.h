// biplex loaded with the recording double injected, and models of its images that
// make every input byte an image may use count in the result.
//
// The models do not filter: each result is a position-weighted hash of exactly the
// neighbourhood the real image reads (taps x taps for the short images, taps bytes
// along the row for wrows, taps rows for wcols), taken from the buffer snapshot by the
// placement rules the host must follow, and written where the host must read it
// back. A byte placed at the wrong offset, a wrong shift word or a result read from
// the wrong place changes the destination.
#pragma once

#include "biplex_records.h"
#include "image_ops_entries.h"
#include "guarded_memory.h"
#include "recording_double.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

namespace biplex_test {

using test_support::GuardedPlane;
using test_support::LoadedModule;
using test_support::RecordingDouble;
using test_support::SentBlock;


inline int be32(const uint8_t *p)
{
    return static_cast<int>((uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3]);
}

// Hash weights of the models: every tap position counts differently.
inline uint32_t tap_weight(int i, int j) { return static_cast<uint32_t>(7 * i + 13 * j + 1); }

// The short images' result for one output pixel, from any pixel accessor.
template <class Pixel>
uint8_t short_hash(const Pixel &pixel, int row, int col, int taps)
{
    uint32_t h = 0;
    for (int j = 0; j < taps; ++j)
        for (int i = 0; i < taps; ++i)
            h += tap_weight(i, j) * pixel(row + j, col + i);
    return static_cast<uint8_t>(h);
}

// wrows and wcols: taps samples along one direction.
template <class At>
uint8_t line_hash(const At &at, int taps)
{
    uint32_t h = 0;
    for (int i = 0; i < taps; ++i)
        h += tap_weight(i, 0) * at(i);
    return static_cast<uint8_t>(h);
}

// Expected destination of the short model: width x height, row by row.
inline std::vector<uint8_t> short_expected(const GuardedPlane &src, int taps)
{
    const int half = (taps - 1) / 2;
    std::vector<uint8_t> out;
    for (int y = 0; y < src.height(); ++y)
        for (int x = 0; x < src.width(); ++x)
            out.push_back(short_hash([&](int r, int c) { return src(r, c); }, y - half, x - half, taps));
    return out;
}

// Expected row pass of the long model: height + taps - 1 rows of width bytes.
inline std::vector<uint8_t> rows_expected(const GuardedPlane &src, int taps)
{
    const int half = (taps - 1) / 2;
    std::vector<uint8_t> out;
    for (int j = -half; j < src.height() + half; ++j)
        for (int x = 0; x < src.width(); ++x)
            out.push_back(line_hash([&](int i) { return src(j, x - half + i); }, taps));
    return out;
}

inline std::vector<uint8_t> cols_expected(const std::vector<uint8_t> &rows, int width, int height, int taps)
{
    std::vector<uint8_t> out;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            out.push_back(line_hash([&](int j) { return rows[static_cast<size_t>((y + j) * width + x)]; }, taps));
    return out;
}

class BiplexDouble : public ::testing::Test {
protected:
    LoadedModule module{BIPLEX_SO};
    RecordingDouble quon;

    void SetUp() override
    {
        quon.inject(module);
        quon.set_model([this](const SentBlock &sent, uint8_t *buffer) { run_model(sent, buffer); });
    }

    biplex_init_fn *init() const { return module.sym<biplex_init_fn>("init"); }
    biplex_entry_fn *entry(const char *name) const { return module.sym<biplex_entry_fn>(name); }
    biplex_applyn_fn *applyn() const { return module.sym<biplex_applyn_fn>("applyn"); }
    const void *image(const char *name) const { return module.sym<const unsigned char>(name); }

    // Initialises with a short kernel of 2 * half + 1 taps (values irrelevant to the
    // models) and returns the entry.
    void *init_short(int half)
    {
        std::vector<int16_t> kernel(static_cast<size_t>(2 * half + 1), 0x1000);
        return init()(kernel.data(), half);
    }
    void *init_long(int half)
    {
        std::vector<uint8_t> kernel(static_cast<size_t>(2 * half + 1), 3);
        return init()(kernel.data(), half);
    }

    // Blocks sent in the exchange started by quon_start number `start`.
    std::vector<const SentBlock *> blocks_of(int start) const
    {
        std::vector<const SentBlock *> out;
        for (const SentBlock &b : quon.sent())
            if (b.start_index == start)
                out.push_back(&b);
        return out;
    }

    void run_model(const SentBlock &sent, uint8_t *buffer)
    {
        const auto &start = quon.starts().at(static_cast<size_t>(sent.start_index));
        const int taps = be32(start.args.data() + BIPLEX_ARGS_TAPS);
        if (start.image == image("wrows"))
            wrows_model(sent, buffer, taps, be32(start.args.data() + BIPLEX_ROWCOL_CHUNK_WIDTH));
        else if (start.image == image("wcols"))
            wcols_model(sent, buffer, taps);
        else
            short_model(sent, buffer, taps);
    }

    static uint8_t at(const SentBlock &sent, int offset) { return sent.buffer.at(static_cast<size_t>(offset)); }

    void short_model(const SentBlock &sent, uint8_t *buffer, int taps)
    {
        const int half = (taps - 1) / 2;
        int in[2] = {8, 8}, out[2] = {0, 0};
        if (taps <= 9) {
            in[0] = static_cast<int8_t>(sent.buffer[0]);
            in[1] = static_cast<int8_t>(sent.buffer[1]);
            out[0] = static_cast<int8_t>(sent.buffer[2]);
            out[1] = static_cast<int8_t>(sent.buffer[3]);
        }
        auto pixel = [&](int row, int col) { return at(sent, 64 * row + in[row & 1] + col); };
        for (int r = 0; r < sent.rows; ++r)
            for (int x = 0; x < sent.width; ++x)
                buffer[64 * (half + r) + out[r & 1] + x] = short_hash(pixel, r, x - half, taps);
    }

    static void wrows_model(const SentBlock &sent, uint8_t *buffer, int taps, int chunk_width)
    {
        for (int x = 0; x < chunk_width; ++x)
            buffer[x] = line_hash([&](int i) { return at(sent, x + i); }, taps);
    }

    static void wcols_model(const SentBlock &sent, uint8_t *buffer, int taps)
    {
        for (int r = 0; r < sent.rows; ++r)
            for (int x = 0; x < 16; ++x)
                buffer[16 * r + x] = line_hash([&](int j) { return at(sent, 16 * (r + j) + x); }, taps);
    }
};

} // namespace biplex_test
