// skew: 2 or 4 taps (other counts must be refused), then rows sheared and scaled by
// drawn start and length tables: negative lengths, steps at and past the limit of 7
// source pixels per destination pixel and source widths too large for the scan make
// apply return 0 with nothing written; every other table is placed with source rows
// readable exactly where the row geometry reaches (from the 8-byte word of the pad
// byte to 2 bytes past the last pixel, or to where the scan stops past the limit).
#include "image_ops_entries.h"
#include "fuzz_support.h"
#include "skew_reference.h"

#include <climits>

using test_support::GuardedBuffer;
using test_support::GuardedPlane;
using test_support::Margins;

namespace {


constexpr int max_source_width = INT32_MAX / 256;

bool acceptable(int rows, int src_width, const std::vector<int32_t> &length)
{
    if (src_width > max_source_width)
        return false;
    for (int r = 0; r < rows; ++r)
        if (length[r] < 0 || (length[r] > 0 && int64_t{src_width} * 256 > 7 * int64_t{length[r]}))
            return false;
    return true;
}

int32_t draw_length(fuzz::Draw &d, int src_width)
{
    const int64_t least = int64_t{src_width} * 256 / 7; // the largest step allowed
    switch (d.range(0, 7)) {
    case 0: return d.chance(2) ? -d.range(1, 1000) : INT32_MIN;
    case 1: return static_cast<int32_t>(std::max<int64_t>(0, least + d.range(-2, 2)));
    case 2: return 0;
    case 3: return d.range(1, 255);
    default: return static_cast<int32_t>(least + d.range(0, 700 * 256));
    }
}

} // namespace

int fuzz_skew(const uint8_t *data, size_t size)
{
    fuzz::Draw d(data, size);
    const auto &m = fuzz::module(SKEW_SO);
    fuzz::Exchange ex(m);
    auto *init = m.sym<skew_init_fn>("init");

    const int tap_count = d.chance(8) ? d.range(-1, 6) : 2 * d.range(1, 2);
    GuardedBuffer taps(static_cast<size_t>(64 * (tap_count == 2 || tap_count == 4 ? tap_count : 4)), d.exact());
    for (size_t i = 0; i < taps.size(); ++i)
        taps[i] = d.byte();
    void *entry = init(tap_count, reinterpret_cast<const int16_t *>(taps.data()));
    const bool taps_ok = tap_count == 2 || tap_count == 4;
    fuzz::require((entry != nullptr) == taps_ok, "init's answer for tap count " + std::to_string(tap_count));
    if (!entry)
        return 0;

    const int rows = d.chance(10) ? d.range(-2, 0) : d.range(1, 8);
    const int table_rows = std::max(rows, 1);
    const bool huge_source = d.chance(40);
    const int src_width = huge_source ? max_source_width + d.range(1, 1000) : d.range(0, 400);
    const int dst_width = d.chance(10) ? 0 : d.range(1, 1200);
    std::vector<int32_t> start(static_cast<size_t>(table_rows)), length(start.size());
    for (int r = 0; r < table_rows; ++r) {
        start[r] = d.chance(10) ? d.int32() : d.range(-300 * 256, 1200 * 256);
        length[r] = draw_length(d, src_width);
    }
    const bool accepted = rows <= 0 || acceptable(rows, src_width, length);
    const int plane_width = accepted ? src_width : 1;

    // The right margin: 2 bytes past the last pixel, or up to where a scan that ran
    // past the limit stopped.
    int right = 2;
    if (accepted)
        for (int r = 0; r < rows; ++r) {
            const auto plan = skew_reference::plan_row(src_width, dst_width, start[r], length[r]);
            if (plan.ran_past_limit)
                right = std::max<int>(right, static_cast<int>(plan.stop_base - src_width));
        }
    const int stride_extra = 8 * d.range(0, 1);
    const test_support::Exact src_end = d.exact();
    const int src_fallback = d.range(0, 7);
    const auto src_ptr = fuzz::residue_plane(
        plane_width, std::max(rows, 0),
        [&](int residue) {
            const int left = 3 + (residue + 5) % 8;
            return fuzz::Layout{Margins{0, 0, left, right},
                                fuzz::round_up(left + plane_width + right, 8) + stride_extra};
        },
        src_end, src_fallback);
    GuardedPlane &src = *src_ptr;
    src.fill_random(d.word());
    const int dst_stride = dst_width + d.range(0, 9);
    GuardedPlane dst = fuzz::plane(d, dst_width, std::max(rows, 0), std::max(dst_stride, 1));
    dst.fill_random(13);

    ex.maybe_hold_blocks(d);
    const int rc = reinterpret_cast<skew_apply_fn *>(entry)(src.origin(), dst.origin(), rows, src_width, dst_width,
                                                            src.stride(), dst_stride, start.data(), length.data());
    fuzz::require(src.untouched(), "source written");
    if (!accepted) {
        fuzz::require(rc == 0, "apply accepted a row table it cannot follow");
        fuzz::require(dst.untouched(), "destination written for a refused row table");
        fuzz::require(ex.quon.sent().empty(), "blocks sent for a refused row table");
    } else {
        fuzz::require(rc == 1, "apply returned " + std::to_string(rc));
        fuzz::require(dst.untouched_outside_area(), "destination written outside the area");
    }
    ex.check([&](const test_support::SentBlock &s) {
        const bool ok = (s.tag == QUON_TAG_ROW_GOES_ON || s.tag == QUON_TAG_ROW_ENDS) && s.rows >= 0 &&
                        s.rows < rows && s.width >= 1 && s.width <= 512 && s.first >= 0 &&
                        s.first + s.width <= dst_width;
        fuzz::require(ok, "skew sent a malformed " + fuzz::block_text(s));
    });
    return 0;
}

FUZZ_ENTRY(fuzz_skew)
