// biplex: a kernel of any half-size 0 to 50 (0 must be refused), then the entry init
// returned over an area of drawn size, alignment and strides, with the source
// readable exactly over the margins that entry needs and the destination exactly
// over the area.
#include "image_ops_entries.h"
#include "fuzz_support.h"

using test_support::Exact;
using test_support::GuardedBuffer;
using test_support::GuardedPlane;
using test_support::Margins;

namespace {


// Bytes of each intermediate row the column pass may read: 16-column strips, the
// last read as one 8-byte word when it is at most 8 wide.
int tmp_row_reach(int width)
{
    if (width <= 0)
        return 8;
    const int last = (width - 1) / 16 * 16;
    return last + (width - last <= 8 ? 8 : 16);
}

} // namespace

int fuzz_biplex(const uint8_t *data, size_t size)
{
    fuzz::Draw d(data, size);
    const auto &m = fuzz::module(BIPLEX_SO);
    fuzz::Exchange ex(m);
    auto *init = m.sym<biplex_init_fn>("init");

    const int half = d.chance(2) ? d.range(0, 6) : d.range(0, 50);
    const int taps = 2 * half + 1;
    GuardedBuffer kernel(static_cast<size_t>(half <= 6 ? 2 * taps : taps), d.exact());
    for (size_t i = 0; i < kernel.size(); ++i)
        kernel[i] = d.byte();
    void *entry = init(kernel.data(), half);
    if (half == 0) {
        fuzz::require(entry == nullptr, "init accepted half 0");
        return 0;
    }
    fuzz::require(entry != nullptr, "init refused half " + std::to_string(half));

    const bool is_long = half >= 7;
    const bool is_simple = half == 5 || half == 6;
    const int align = is_long || is_simple ? 8 : 4;
    const Margins margins = is_long ? Margins{half, half, half, half}
                                    : Margins{half, half, 8, is_simple ? 8 : 6};
    const int width = d.chance(8) ? 0 : d.range(1, is_long ? 120 : 200);
    const int height = d.chance(8) ? d.range(-3, 0) : d.range(1, is_long ? 40 : 70);
    const int plane_rows = height > 0 ? height : 0;
    const int src_stride = fuzz::round_up(margins.left + width + margins.right, align) + align * d.range(0, 2);
    const int dst_stride = fuzz::round_up(width, align) + align * d.range(0, 2);

    GuardedPlane src = fuzz::plane(d, width, plane_rows, src_stride, margins);
    src.fill_random(d.word());
    const test_support::Exact dst_end = d.exact();
    GuardedPlane dst(width, plane_rows, std::max(dst_stride, 1), {}, is_long ? 0 : d.residue(), dst_end);
    dst.fill_random(7);

    const int tmp_rows = plane_rows + taps - 1;
    GuardedBuffer tmp(static_cast<size_t>((tmp_rows - 1) * src_stride + tmp_row_reach(width)));

    ex.maybe_hold_blocks(d);
    // Called with its own type: apply and simple_apply take six arguments.
    const int rc = is_long ? reinterpret_cast<biplex_applyn_fn *>(entry)(src.origin(), dst.origin(), width, height,
                                                                         src_stride, dst_stride, tmp.data())
                           : reinterpret_cast<biplex_entry_fn *>(entry)(src.origin(), dst.origin(), width, height,
                                                                        src_stride, dst_stride);
    fuzz::require(rc == 1, "entry returned " + std::to_string(rc));
    fuzz::require(src.untouched(), "source written");
    fuzz::require(dst.untouched_outside_area(), "destination written outside the area");
    if (is_long)
        fuzz::require(tmp.untouched_outside(), "intermediate buffer written outside its rows");
    ex.check([&](const test_support::SentBlock &s) {
        // The row pass's blocks carry one row each and no words: wrows takes its
        // geometry from the argument record.
        if (is_long && s.start_index == 0) {
            fuzz::require(s.tag == 1, "biplex sent a malformed row-pass " + fuzz::block_text(s));
            return;
        }
        // An area of width 0 still goes through as strips of width 0.
        // Short path: strips of at most 48 columns, rows plus context within the 32
        // buffer rows. Column pass: strips of 16 columns, rows plus context within
        // its buffer.
        const int most_rows = is_long ? 118 - taps : 33 - taps;
        const int most_width = is_long ? 16 : 48;
        const bool ok = s.tag == 1 && s.rows >= 1 && s.rows <= most_rows && s.width >= (width > 0) &&
                        s.width <= most_width;
        fuzz::require(ok, "biplex sent a malformed " + fuzz::block_text(s));
    });
    return 0;
}

FUZZ_ENTRY(fuzz_biplex)
