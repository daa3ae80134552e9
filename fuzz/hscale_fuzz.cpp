// hscale: any tap count (below 1 must be refused) and taps, then rows resampled by
// positions that rise, fall or jump, with spans past 64 bytes. The source is readable
// exactly over what the batches' geometry reaches (at most 64 bytes from each
// batch's aligned start), the destination exactly over the area.
#include "image_ops_entries.h"
#include "fuzz_support.h"

using test_support::GuardedPlane;
using test_support::Margins;

namespace {


// Columns of each source row that one call may read, from the area's column 0:
// for each batch of 16 output columns, [A, A + span) with A 8-aligned for the source
// address and the span at most 64 bytes (none when it is not positive).
Margins read_margins(int src_residue, int src_width, const std::vector<int16_t> &positions, int tap_count)
{
    long lo = 0, hi = src_width;
    for (size_t x = 0; x < positions.size(); x += 16) {
        const size_t n = std::min<size_t>(16, positions.size() - x);
        const long start = positions[x] - tap_count / 2 + 1;
        const long a = ((src_residue + start) % 8 + 8) % 8;
        long span = positions[x + n - 1] - positions[x] + tap_count + a;
        span = std::min((span + 7) / 8 * 8, 64L);
        if (span <= 0)
            continue;
        lo = std::min(lo, start - a);
        hi = std::max(hi, start - a + span);
    }
    return {0, 0, static_cast<int>(-lo), static_cast<int>(hi - src_width)};
}

} // namespace

int fuzz_hscale(const uint8_t *data, size_t size)
{
    fuzz::Draw d(data, size);
    const auto &m = fuzz::module(HSCALE_SO);
    fuzz::Exchange ex(m);

    const fuzz::ResamplerInit init = fuzz::init_resampler(d, m);
    const int tap_count = init.tap_count;
    void *entry = init.entry;
    if (!entry)
        return 0;

    const int src_width = d.range(1, 120);
    const int out_width = d.chance(10) ? 0 : d.range(1, 150);
    const int height = d.range(0, 70);
    const auto positions = fuzz::draw_positions(d, out_width, -12, src_width + 12);
    const auto phases = fuzz::draw_phases(d, out_width);
    const int stride_extra = 4 * d.range(0, 2);
    const test_support::Exact src_end = d.exact();
    const int src_fallback = d.range(0, 7);
    const auto src_ptr = fuzz::residue_plane(
        src_width, height,
        [&](int residue) {
            const Margins margins = read_margins(residue, src_width, positions, tap_count);
            return fuzz::Layout{margins, fuzz::round_up(margins.left + src_width + margins.right, 4) + stride_extra};
        },
        src_end, src_fallback);
    GuardedPlane &src = *src_ptr;
    const int src_stride = src.stride();
    src.fill_random(d.word());
    const int dst_stride = fuzz::round_up(std::max(out_width, 1), 4) + 4 * d.range(0, 2);
    const int dst_residue = 4 * d.range(0, 1);
    GuardedPlane dst(out_width, height, dst_stride, {}, dst_residue, d.exact());
    dst.fill_random(9);

    ex.maybe_hold_blocks(d);
    const int rc = reinterpret_cast<hscale_apply_fn *>(entry)(src.origin(), dst.origin(), height, out_width, src_stride,
                                                              dst_stride, positions.data(), phases.data());
    fuzz::require(rc == 1, "apply returned " + std::to_string(rc));
    fuzz::require(src.untouched(), "source written");
    fuzz::require(dst.untouched_outside_area(), "destination written outside the area");
    ex.check([&](const test_support::SentBlock &s) {
        if (s.tag == QUON_TAG_RECORD)
            return;
        // An area of no rows still sends each batch's data block, with 0 rows.
        const bool ok = s.tag == QUON_TAG_DATA && s.rows >= (height > 0) && s.rows <= 32 && s.width >= 1 &&
                        s.width <= 16 && s.first >= 0 && s.first + s.width <= out_width && s.pitch == 64;
        fuzz::require(ok, "hscale sent a malformed " + fuzz::block_text(s));
    });
    return 0;
}

FUZZ_ENTRY(fuzz_hscale)
