// fullkern: a 3x3 or 5x5 kernel (other sizes must be refused) with any scale and
// offset, over an area of drawn size, alignment and strides; the source readable
// exactly over rows -half .. height-1+half and columns -8 .. width+5.
#include "image_ops_entries.h"
#include "fuzz_support.h"

using test_support::GuardedBuffer;
using test_support::GuardedPlane;
using test_support::Margins;

namespace {
} // namespace

// Draws one case from the input bytes, runs init and then the entry it returns against the
// recording double, and checks the guarded planes and every block sent; a broken guarantee ends in
// fuzz::require, and the function itself always returns 0.
int fuzz_fullkern(const uint8_t *data, size_t size)
{
    fuzz::Draw d(data, size);
    const auto &m = fuzz::module(FULLKERN_SO);
    fuzz::Exchange ex(m);
    auto *init = m.sym<fullkern_init_fn>("init");

    // One input in eight draws a half from -2 to 5, so init also meets sizes it must refuse;
    // otherwise the half is only 1 or 2.
    const int half = d.chance(8) ? d.range(-2, 5) : d.range(1, 2);
    // Halves other than 1 and 2 still get a 3x3 kernel buffer, so its size stays small and
    // positive.
    const int side = half == 1 || half == 2 ? 2 * half + 1 : 3;
    // Two bytes per int16_t tap, e.g. 50 bytes for half 2, with the drawn end placed against the
    // guard page.
    GuardedBuffer kernel(static_cast<size_t>(2 * side * side), d.exact());
    for (size_t i = 0; i < kernel.size(); ++i)
        kernel[i] = d.byte();
    // One input in four tries a scale from -2 to 2, zero included; the rest take any 32-bit value.
    const int scale = d.chance(4) ? d.range(-2, 2) : d.int32();
    const int offset = d.int32();
    void *entry = init(reinterpret_cast<const int16_t *>(kernel.data()), half, scale, offset);
    if (half != 1 && half != 2) {
        fuzz::require(entry == nullptr, "init accepted half " + std::to_string(half));
        return 0;
    }
    fuzz::require(entry != nullptr, "init refused half " + std::to_string(half));

    // These margins give the readable run the header names: half rows above and below, 8 columns
    // to the left, and 6 to the right (columns width to width+5).
    const Margins margins{half, half, 8, 6};
    const int width = d.chance(8) ? 0 : d.range(1, 200);
    // Heights of -3 to 0 make an empty area, which must still return 1 and write nothing; rows
    // clamps the planes to 0 rows.
    const int height = d.chance(8) ? d.range(-3, 0) : d.range(1, 70);
    const int rows = height > 0 ? height : 0;
    const int src_stride = fuzz::round_up(margins.left + width + margins.right, 4) + 4 * d.range(0, 3);
    const int dst_stride = fuzz::round_up(std::max(width, 1), 4) + 4 * d.range(0, 3);
    GuardedPlane src = fuzz::plane(d, width, rows, src_stride, margins);
    src.fill_random(d.word());
    GuardedPlane dst = fuzz::plane(d, width, rows, dst_stride);
    dst.fill_random(3);

    ex.maybe_hold_blocks(d);
    const int rc =
        reinterpret_cast<fullkern_apply_fn *>(entry)(src.origin(), dst.origin(), width, height, src_stride, dst_stride);
    fuzz::require(rc == 1, "apply returned " + std::to_string(rc));
    fuzz::require(src.untouched(), "source written");
    fuzz::require(dst.untouched_outside_area(), "destination written outside the area");
    ex.check([&](const test_support::SentBlock &s) {
        // The 32 buffer rows hold a batch plus 2*half rows of context, so half 2 allows 28 rows; a
        // row is 64 bytes wide, and a width-0 area may send width 0.
        const bool ok = s.tag == QUON_TAG_ROWS && s.rows >= 1 && s.rows <= 32 - 2 * half && s.width >= (width > 0) &&
                        s.width <= 64;
        fuzz::require(ok, "fullkern sent a malformed " + fuzz::block_text(s));
    });
    return 0;
}

FUZZ_ENTRY(fuzz_fullkern)
