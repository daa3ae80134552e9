// fullkern loaded with the recording double injected, and a model of its program
// images that makes every input byte they read count in the result.
//
// The model does not filter: each result is a position-weighted hash of exactly the
// d x d neighbourhood the real image reads, taken from the buffer by the shift word
// the block carries, and written where the image writes it; every other byte of
// the result rows is poisoned first. A source byte placed at the wrong offset, a
// wrong shift word or a result read back from the wrong place changes the
// destination.
#pragma once

#include "image_ops_entries.h"
#include "guarded_memory.h"
#include "recording_double.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

namespace fullkern_test {

using test_support::GuardedPlane;
using test_support::LoadedModule;
using test_support::Margins;
using test_support::RecordingDouble;
using test_support::SentBlock;


constexpr int row_bytes = 64;
constexpr uint8_t result_poison = 0xee;

inline uint32_t tap_weight(int i, int j) { return static_cast<uint32_t>(7 * i + 13 * j + 1); }

// The result for one output pixel from any pixel accessor: pixel(row, col) around
// (row, col) = (0, 0) being the pixel itself.
template <class Pixel>
uint8_t neighbourhood_hash(const Pixel &pixel, int half)
{
    uint32_t h = 0;
    for (int j = -half; j <= half; ++j)
        for (int i = -half; i <= half; ++i)
            h += tap_weight(i + half, j + half) * pixel(j, i);
    return static_cast<uint8_t>(h);
}

// What fullkern3x3 / fullkern5x5 do with a block, with the hash in place of the
// filter: all 33 - d rows and 48 columns, whatever the block's rows and width say.
inline void image_model(int half, const SentBlock &sent, uint8_t *buffer)
{
    const int side = 2 * half + 1;
    const int8_t s[4] = {static_cast<int8_t>(sent.buffer[0]), static_cast<int8_t>(sent.buffer[1]),
                         static_cast<int8_t>(sent.buffer[2]), static_cast<int8_t>(sent.buffer[3])};
    const auto in = [&](int row, int col) { return sent.buffer[row * row_bytes + s[row % 2] + col]; };
    for (int r = 0; r < 33 - side; ++r)
        std::memset(buffer + r * row_bytes, result_poison, row_bytes);
    for (int r = 0; r < 33 - side; ++r)
        for (int x = 0; x < 48; ++x)
            buffer[r * row_bytes + s[2 + r % 2] + x] =
                neighbourhood_hash([&](int j, int i) { return in(r + half + j, x + i); }, half);
}

// The destination the model leads to: width x height, row by row.
inline std::vector<uint8_t> expected_hashes(const GuardedPlane &src, int half)
{
    std::vector<uint8_t> out;
    for (int y = 0; y < src.height(); ++y)
        for (int x = 0; x < src.width(); ++x)
            out.push_back(neighbourhood_hash([&](int j, int i) { return src(y + j, x + i); }, half));
    return out;
}

// The module with the double in place of the access library.
struct Fullkern {
    LoadedModule module{FULLKERN_SO};
    RecordingDouble quon;
    fullkern_init_fn *init = module.sym<fullkern_init_fn>("init");
    fullkern_apply_fn *apply = module.sym<fullkern_apply_fn>("apply");

    Fullkern() { quon.inject(module); }

    // init with a kernel of the size and the hash model of the image it selects.
    void use(int half)
    {
        const int16_t kernel[25] = {};
        ASSERT_NE(init(kernel, half, 1, 0), nullptr);
        quon.set_model([half](const SentBlock &sent, uint8_t *buffer) { image_model(half, sent, buffer); });
    }
};

} // namespace fullkern_test
