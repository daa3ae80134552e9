// edgelift: any amount and threshold (amounts whose stored value leaves 16 bits must
// be refused), over an area of drawn size, alignment and strides; both planes are
// readable exactly over the area, and the destination is read and written there only.
#include "image_ops_entries.h"
#include "fuzz_support.h"

using test_support::GuardedPlane;

namespace {
} // namespace

int fuzz_edgelift(const uint8_t *data, size_t size)
{
    fuzz::Draw d(data, size);
    const auto &m = fuzz::module(EDGELIFT_SO);
    fuzz::Exchange ex(m);
    auto *init = m.sym<edgelift_init_fn>("init");

    const int amount = d.chance(4) ? d.int32() : d.range(-900, 900);
    const int aux = d.chance(4) ? d.int32() : d.range(0, 255);
    void *entry = init(amount, aux);
    const int64_t stored = int64_t{amount} * 4096 / 100;
    const bool fits = stored >= INT16_MIN && stored <= INT16_MAX;
    fuzz::require((entry != nullptr) == fits, "init's answer for amount " + std::to_string(amount));
    if (!entry)
        return 0;

    const int width = d.chance(8) ? 0 : d.range(1, 200);
    const int height = d.chance(8) ? d.range(-3, 0) : d.range(1, 60);
    const int rows = height > 0 ? height : 0;
    const int src_stride = fuzz::round_up(std::max(width, 1), 4) + 4 * d.range(0, 3);
    const int dst_stride = fuzz::round_up(std::max(width, 1), 4) + 4 * d.range(0, 3);
    GuardedPlane src = fuzz::plane(d, width, rows, src_stride);
    src.fill_random(d.word());
    GuardedPlane dst = fuzz::plane(d, width, rows, dst_stride);
    dst.fill_random(5);

    ex.maybe_hold_blocks(d);
    const int rc =
        reinterpret_cast<edgelift_apply_fn *>(entry)(src.origin(), dst.origin(), width, height, src_stride, dst_stride);
    fuzz::require(rc == 1, "apply returned " + std::to_string(rc));
    fuzz::require(src.untouched(), "source written");
    fuzz::require(dst.untouched_outside_area(), "destination written outside the area");
    ex.check([&](const test_support::SentBlock &s) {
        const bool ok =
            s.tag == QUON_TAG_ROWS && s.rows >= 1 && s.rows <= 16 && s.width >= (width > 0) && s.width <= 64;
        fuzz::require(ok, "edgelift sent a malformed " + fuzz::block_text(s));
    });
    return 0;
}

FUZZ_ENTRY(fuzz_edgelift)
