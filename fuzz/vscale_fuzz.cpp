// vscale: any tap count (below 1 must be refused) and taps, then columns resampled by
// row positions that rise, fall or jump, with spans past 32 rows. Source rows are
// readable exactly over what the batches' geometry reaches (at most 32 rows from
// each batch's first), the destination exactly over the area; any alignment.
#include "image_ops_entries.h"
#include "fuzz_support.h"

using test_support::GuardedPlane;
using test_support::Margins;

namespace {


// Rows above and below the area that one call may read: for each batch of 8 output
// rows, its first source row and at most 32 rows from there (none for a span that
// is not positive).
Margins read_margins(int src_height, const std::vector<int16_t> &positions, int tap_count)
{
    int lo = 0, hi = src_height;
    for (size_t y = 0; y < positions.size(); y += 8) {
        const size_t n = std::min<size_t>(8, positions.size() - y);
        const int first = positions[y] - tap_count / 2 + 1;
        const int span = std::min(positions[y + n - 1] - positions[y] + tap_count, 32);
        if (span <= 0)
            continue;
        lo = std::min(lo, first);
        hi = std::max(hi, first + span);
    }
    return {-lo, hi - src_height, 0, 0};
}

} // namespace

int fuzz_vscale(const uint8_t *data, size_t size)
{
    fuzz::Draw d(data, size);
    const auto &m = fuzz::module(VSCALE_SO);
    fuzz::Exchange ex(m);

    const fuzz::ResamplerInit init = fuzz::init_resampler(d, m);
    const int tap_count = init.tap_count;
    void *entry = init.entry;
    if (!entry)
        return 0;

    const int src_height = d.range(1, 60);
    const int out_height = d.chance(10) ? 0 : d.range(1, 80);
    const int width = d.chance(10) ? 0 : d.range(1, 200);
    const auto positions = fuzz::draw_positions(d, out_height, -10, src_height + 10);
    const auto phases = fuzz::draw_phases(d, out_height);
    const Margins margins = read_margins(src_height, positions, tap_count);
    const int src_stride = std::max(width, 1) + d.range(0, 9);
    const int dst_stride = std::max(width, 1) + d.range(0, 9);
    GuardedPlane src = fuzz::plane(d, width, src_height, src_stride, margins);
    src.fill_random(d.word());
    GuardedPlane dst = fuzz::plane(d, width, out_height, dst_stride);
    dst.fill_random(11);

    ex.maybe_hold_blocks(d);
    const int rc = reinterpret_cast<vscale_apply_fn *>(entry)(src.origin(), dst.origin(), out_height, width, src_stride,
                                                              dst_stride, positions.data(), phases.data());
    fuzz::require(rc == 1, "apply returned " + std::to_string(rc));
    fuzz::require(src.untouched(), "source written");
    fuzz::require(dst.untouched_outside_area(), "destination written outside the area");
    ex.check([&](const test_support::SentBlock &s) {
        if (s.tag == QUON_TAG_RECORD)
            return;
        const bool ok = s.tag == QUON_TAG_DATA && s.rows >= 1 && s.rows <= 8 && s.width >= (width > 0) &&
                        s.width <= 64 && s.first >= 0 && s.first + s.rows <= out_height;
        fuzz::require(ok, "vscale sent a malformed " + fuzz::block_text(s));
    });
    return 0;
}

FUZZ_ENTRY(fuzz_vscale)
