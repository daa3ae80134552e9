// One random call of each module, drawn within the caller's limits, over guarded
// planes, with what the C++ references say it must produce. The soak test runs
// thousands of them through the stand-in; the fault tests run them against images
// that cannot load or run.
//
//   auto op = soak::make_operation(module_index, loaded_module, rng);
//   int rc = op->run();               // init was called by make_operation
//   std::string diff = op->mismatch(); // "" when every output matches the reference
#pragma once

#include "image_ops_entries.h"
#include "biplex_reference.h"
#include "edgelift_reference.h"
#include "fullkern_reference.h"
#include "guarded_memory.h"
#include "hscale_reference.h"
#include "inkmap_reference.h"
#include "recording_double.h"
#include "scale_cases.h"
#include "skew_reference.h"
#include "skew_taps.h"
#include "vscale_reference.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>
#include <ostream>
#include <random>
#include <string>
#include <vector>

namespace soak {

using test_support::GuardedBuffer;
using test_support::GuardedPlane;
using test_support::LoadedModule;
using test_support::Margins;

// Abstract base for one randomised call. Each derived constructor draws its parameters, builds
// guarded planes, computes the reference output before the module runs, calls init and records
// whether an entry came back. The caller then uses run, mismatch and untouched.
struct Operation {
    virtual ~Operation() = default;
    // Calls the entry that init returned; init has run already.
    virtual int run() = 0;
    // "" when the outputs equal the reference and nothing outside them changed.
    virtual std::string mismatch() const = 0;
    // True when no input or output byte changed at all.
    virtual bool untouched() const = 0;
    // Built by each constructor from the drawn sizes and settings, so a failing seed can be read
    // back from the message alone.
    std::string what;        // the call, for messages
    std::string image;       // the exported image the call starts first
    // Set from the pointer init returned. Each run calls that stored pointer as it is, so a run is
    // meaningful only when this is true.
    bool init_ok = false;    // init returned the entry
};

// Both ends are inclusive, as std::uniform_int_distribution draws them, so lo must not exceed hi.
// For example, pick(rng, 1, 6) yields one of 1 through 6.
inline int pick(std::mt19937 &rng, int lo, int hi)
{
    return std::uniform_int_distribution<int>(lo, hi)(rng);
}

// Rounds v up to a multiple of m, for positive v and m. For example, round_up(13, 4) = 16 / 4 * 4
// = 16, and round_up(16, 4) stays 16.
inline int round_up(int v, int m)
{
    return (v + m - 1) / m * m;
}

// A size difference is reported before any contents. Otherwise the first differing byte is
// reported as (row, column) from its packed index. With width 10, index 23 reads "pixel (2, 3)".
// max(width, 1) keeps a zero width from dividing by zero.
inline std::string compare(const std::vector<uint8_t> &got, const std::vector<uint8_t> &want, int width)
{
    if (got.size() != want.size())
        return "output of " + std::to_string(got.size()) + " bytes, want " + std::to_string(want.size());
    for (size_t i = 0; i < got.size(); ++i)
        if (got[i] != want[i])
            return "pixel (" + std::to_string(i / std::max(width, 1)) + ", " + std::to_string(i % std::max(width, 1)) +
                   "): got " + std::to_string(got[i]) + ", want " + std::to_string(want[i]);
    // An empty string is the only "all equal" answer; the callers test for it with empty().
    return "";
}

// Source and destination of a one-plane filter, and the common checks.
struct PlaneOperation : Operation {
    std::unique_ptr<GuardedPlane> src, dst;
    // The reference output, packed row after row, width bytes per row with no stride. It is
    // compared against dst->area().
    std::vector<uint8_t> want;
    // Checks run in order: source, then the bytes around the destination area, then the area
    // itself. Only the first failure is returned.
    std::string mismatch() const override
    {
        if (!src->untouched())
            return "source written";
        if (!dst->untouched_outside_area())
            return "destination written outside the area";
        return compare(dst->area(), want, dst->width());
    }
    // Stricter than mismatch: the destination area itself must also be unchanged.
    bool untouched() const override { return src->untouched() && dst->untouched(); }
};

// ---------------------------------------------------------------------------

struct BiplexOperation : PlaneOperation {
    // Held untyped because the call's signature depends on the kernel's length; run picks the cast
    // by whether tmp_aligned is set.
    void *entry = nullptr; // applyn, or apply or simple_apply: called with its own type
    int width, height;
    std::vector<uint8_t> tmp;
    uint8_t *tmp_aligned = nullptr;

    BiplexOperation(const LoadedModule &m, std::mt19937 &rng)
    {
        // A long kernel is drawn about one time in six.
        const bool is_long = pick(rng, 0, 5) == 0;
        // With taps = 2 * half + 1, short kernels have 3 to 13 taps and long ones 15 to 101.
        const int half = is_long ? pick(rng, 7, 50) : pick(rng, 1, 6);
        const int taps = 2 * half + 1;
        // Indexed by half. Slot 0 is never read, because the short path draws half from 1 upward.
        static const char *const short_images[] = {"",          "biplex3x3",   "biplex5x5",  "biplex7x7",
                                                   "biplex9x9", "biplex11x11", "biplex13x13"};
        image = is_long ? "wrows" : short_images[half];
        width = pick(rng, 1, is_long ? 48 : 90);
        height = pick(rng, 1, is_long ? 12 : 45);
        // Both strides are rounded to this alignment and then widened by 0 to 2 more units. For
        // example, half 3, width 20 and margins 8 + 8 give 36, so the stride is 36, 40 or 44.
        const int align = half >= 5 ? 8 : 4;
        // Long kernels get a margin of half on all four sides. Short ones get half on the first
        // two and 8 on the last two.
        const Margins margins = is_long ? Margins{half, half, half, half} : Margins{half, half, 8, 8};
        const int src_stride = round_up(margins.left + width + margins.right, align) + align * pick(rng, 0, 2);
        const int dst_stride = round_up(width, align) + align * pick(rng, 0, 2);
        // The last argument varies where the plane's origin falls mod 8, which the message below
        // reports.
        src = std::make_unique<GuardedPlane>(width, height, src_stride, margins, pick(rng, 0, 7));
        src->fill_random(static_cast<uint32_t>(rng()));
        // The long path keeps the destination at residue 0; the short path varies it like the
        // source.
        dst = std::make_unique<GuardedPlane>(width, height, dst_stride, Margins{}, is_long ? 0 : pick(rng, 0, 7));
        dst->fill_random(static_cast<uint32_t>(rng()));
        // Reads the source plane, margins included, so the reference sees the same bytes the
        // module may read.
        const auto pixel = [this](int r, int c) { return (*src)(r, c); };
        if (is_long) {
            std::vector<uint8_t> kernel(static_cast<size_t>(taps));
            for (auto &k : kernel)
                k = static_cast<uint8_t>(pick(rng, 0, 255));
            entry = m.sym<biplex_init_fn>("init")(kernel.data(), half);
            want = biplex_reference::long_kernel(pixel, width, height, kernel.data(), taps);
            // The scratch holds height + taps - 1 rows of source stride plus 32 spare bytes.
            // tmp_aligned is its first 8-aligned address. A buffer at an address ending in 3 skips
            // (8 - 3) % 8 = 5 bytes, always fewer than 8, so it stays within the spare.
            tmp.resize(static_cast<size_t>((height + taps - 1) * src_stride + 32));
            tmp_aligned = tmp.data() + (8 - reinterpret_cast<uintptr_t>(tmp.data()) % 8) % 8;
        } else {
            // Q14 taps whose absolute sum is at most 2.0, negative ones included.
            std::vector<int16_t> kernel(static_cast<size_t>(taps));
            // Sums absolute values, because negative taps count toward the 2.0 limit too.
            int abs_sum = 0;
            for (auto &k : kernel) {
                k = static_cast<int16_t>(pick(rng, -6000, 12000));
                abs_sum += std::abs(k);
            }
            // 32768 is 2.0 in Q14. Scaling every tap by 32768 / abs_sum with truncation keeps the
            // new sum at or below it. For example, with a sum of 40000, a tap of 12000 becomes
            // 12000 * 32768 / 40000 = 9830.
            if (abs_sum > 32768)
                for (auto &k : kernel)
                    k = static_cast<int16_t>(k * 32768 / abs_sum);
            entry = m.sym<biplex_init_fn>("init")(kernel.data(), half);
            want = biplex_reference::short_kernel(pixel, width, height, kernel.data(), taps);
        }
        init_ok = entry != nullptr;
        what = "biplex " + std::to_string(taps) + " taps over " + std::to_string(width) + "x" + std::to_string(height) +
               ", source at " + std::to_string(reinterpret_cast<uintptr_t>(src->origin()) % 8) + " mod 8 stride " +
               std::to_string(src_stride) + ", destination at " +
               std::to_string(reinterpret_cast<uintptr_t>(dst->origin()) % 8) + " mod 8 stride " +
               std::to_string(dst_stride);
    }

    // tmp_aligned is set only on the long path, so that path calls applyn with the scratch and the
    // short path calls the six-argument form.
    int run() override
    {
        if (tmp_aligned)
            return reinterpret_cast<biplex_applyn_fn *>(entry)(src->origin(), dst->origin(), width, height,
                                                               src->stride(), dst->stride(), tmp_aligned);
        return reinterpret_cast<biplex_entry_fn *>(entry)(src->origin(), dst->origin(), width, height, src->stride(),
                                                          dst->stride());
    }
};

struct FullkernOperation : PlaneOperation {
    fullkern_apply_fn *apply = nullptr;
    int width, height;

    FullkernOperation(const LoadedModule &m, std::mt19937 &rng)
    {
        // half 1 or 2 gives a 3x3 or 5x5 kernel, with an image name to match.
        const int half = pick(rng, 1, 2);
        const int side = 2 * half + 1;
        image = half == 1 ? "fullkern3x3" : "fullkern5x5";
        std::vector<int16_t> kernel(static_cast<size_t>(side * side));
        // One draw in eight spans the whole int16 range; the rest stay between -40 and 60.
        const bool extreme = pick(rng, 0, 7) == 0;
        for (auto &k : kernel)
            k = static_cast<int16_t>(extreme ? pick(rng, -32768, 32767) : pick(rng, -40, 60));
        // One of nine scales drawn evenly, including zero, negative values and 40000.
        static const int scales[] = {1, -1, 0, 2, -3, 9, 25, 100, 40000};
        const int scale = scales[pick(rng, 0, 8)];
        const int offset = pick(rng, -300, 300);
        width = pick(rng, 1, 90);
        height = pick(rng, 1, 45);
        // Half on the first two sides, 8 and 6 on the last two, with the stride rounded to 4.
        const Margins margins{half, half, 8, 6};
        const int src_stride = round_up(margins.left + width + margins.right, 4) + 4 * pick(rng, 0, 2);
        const int dst_stride = round_up(width, 4) + 4 * pick(rng, 0, 2);
        src = std::make_unique<GuardedPlane>(width, height, src_stride, margins, pick(rng, 0, 7));
        src->fill_random(static_cast<uint32_t>(rng()));
        dst = std::make_unique<GuardedPlane>(width, height, dst_stride, Margins{}, pick(rng, 0, 7));
        dst->fill_random(static_cast<uint32_t>(rng()));
        auto *init = m.sym<fullkern_init_fn>("init");
        apply = reinterpret_cast<fullkern_apply_fn *>(init(kernel.data(), half, scale, offset));
        init_ok = apply != nullptr;
        // Computed from the source as filled, before run, through the same origin and stride the
        // call receives.
        want = fullkern_reference::filter_area(src->origin(), src_stride, width, height, kernel.data(), half, scale,
                                               offset);
        what = "fullkern " + std::to_string(side) + "x" + std::to_string(side) + " scale " + std::to_string(scale) +
               " over " + std::to_string(width) + "x" + std::to_string(height);
    }

    int run() override { return apply(src->origin(), dst->origin(), width, height, src->stride(), dst->stride()); }
};

struct EdgeliftOperation : PlaneOperation {
    edgelift_apply_fn *apply = nullptr;
    int width, height;

    EdgeliftOperation(const LoadedModule &m, std::mt19937 &rng)
    {
        image = "edgelift";
        const int amount = pick(rng, -500, 799);
        // Threshold 0 comes from the first pick one time in four, and can also come from the
        // second.
        const int threshold = pick(rng, 0, 3) == 0 ? 0 : pick(rng, 0, 255);
        width = pick(rng, 1, 120);
        height = pick(rng, 1, 50);
        src = std::make_unique<GuardedPlane>(width, height, round_up(width, 4) + 4 * pick(rng, 0, 2), Margins{},
                                             pick(rng, 0, 7));
        src->fill_random(static_cast<uint32_t>(rng()));
        dst = std::make_unique<GuardedPlane>(width, height, round_up(width, 4) + 4 * pick(rng, 0, 2), Margins{},
                                             pick(rng, 0, 7));
        // The blurred plane: the original moved by a little, so both sides of the
        // threshold occur.
        dst->fill([&](int r, int c) {
            return static_cast<uint8_t>(std::clamp((*src)(r, c) + pick(rng, -40, 40), 0, 255));
        });
        for (int r = 0; r < height; ++r)
            for (int c = 0; c < width; ++c)
                want.push_back(edgelift_reference::combine((*src)(r, c), (*dst)(r, c),
                                                           edgelift_reference::stored_amount(amount), threshold));
        apply = reinterpret_cast<edgelift_apply_fn *>(m.sym<edgelift_init_fn>("init")(amount, threshold));
        init_ok = apply != nullptr;
        what = "edgelift amount " + std::to_string(amount) + " threshold " + std::to_string(threshold) + " over " +
               std::to_string(width) + "x" + std::to_string(height);
    }

    int run() override { return apply(src->origin(), dst->origin(), width, height, src->stride(), dst->stride()); }
};

// hscale and vscale: a tap count of 2, 4 or 8, a scale map from n to m samples within
// what a batch holds (64 bytes of a row, 32 rows).
struct HscaleOperation : PlaneOperation {
    hscale_apply_fn *apply = nullptr;
    int height, out_width;
    scale_cases::Map map;

    HscaleOperation(const LoadedModule &m, std::mt19937 &rng)
    {
        image = "hscale";
        // 2 << 0, 1 or 2 gives 2, 4 or 8 taps.
        const int tap_count = 2 << pick(rng, 0, 2);
        // Filter factor 1.6 for about a quarter of draws, 1.0 otherwise.
        const auto taps = scale_cases::filter(tap_count, pick(rng, 0, 3) == 0 ? 1.6 : 1.0);
        const int src_width = pick(rng, 2, 100);
        // From a third of the source width (at least 1) to three times it. A source of 10 gives 3
        // to 30 columns.
        out_width = pick(rng, std::max(1, src_width / 3), 3 * src_width);
        height = pick(rng, 1, 40);
        // Per output column, the source position and phase that the call and the reference both
        // read.
        map = scale_cases::scale_map(out_width, src_width);
        // The stride covers the 32 left and 64 right margin columns, rounded to 4, plus 0 or 4.
        const int src_stride = round_up(32 + src_width + 64, 4) + 4 * pick(rng, 0, 1);
        const int dst_stride = round_up(out_width, 4) + 4 * pick(rng, 0, 1);
        src = std::make_unique<GuardedPlane>(src_width, height, src_stride, Margins{0, 0, 32, 64}, pick(rng, 0, 7));
        src->fill_random(static_cast<uint32_t>(rng()));
        // The destination origin sits at residue 0 or 4 mod 8.
        dst = std::make_unique<GuardedPlane>(out_width, height, dst_stride, Margins{}, 4 * pick(rng, 0, 1));
        dst->fill_random(static_cast<uint32_t>(rng()));
        apply = reinterpret_cast<hscale_apply_fn *>(m.sym<hscale_init_fn>("init")(tap_count, taps.data()));
        init_ok = apply != nullptr;
        want = hscale_reference::resample_rows(src->origin(), src_stride, height, out_width, map.positions.data(),
                                               map.phases.data(), tap_count, taps.data());
        what = "hscale " + std::to_string(tap_count) + " taps, " + std::to_string(src_width) + " to " +
               std::to_string(out_width) + " columns, " + std::to_string(height) + " rows";
    }

    int run() override
    {
        return apply(src->origin(), dst->origin(), height, out_width, src->stride(), dst->stride(),
                     map.positions.data(), map.phases.data());
    }
};

struct VscaleOperation : PlaneOperation {
    vscale_apply_fn *apply = nullptr;
    int out_height, width;
    scale_cases::Map map;

    VscaleOperation(const LoadedModule &m, std::mt19937 &rng)
    {
        image = "vscale";
        const int tap_count = 2 << pick(rng, 0, 2);
        const auto taps = scale_cases::filter(tap_count, pick(rng, 0, 3) == 0 ? 1.6 : 1.0);
        const int src_height = pick(rng, 2, 40);
        // The lower bound is a third plus one, unlike hscale's. A source of 9 rows gives 4 to 27
        // output rows.
        out_height = pick(rng, std::max(1, src_height / 3 + 1), 3 * src_height);
        width = pick(rng, 1, 100);
        map = scale_cases::scale_map(out_height, src_height);
        // 16 margin rows on the first two sides; the stride adds 0 to 9 bytes to the width.
        src = std::make_unique<GuardedPlane>(width, src_height, width + pick(rng, 0, 9), Margins{16, 16, 0, 0},
                                             pick(rng, 0, 7));
        src->fill_random(static_cast<uint32_t>(rng()));
        dst = std::make_unique<GuardedPlane>(width, out_height, width + pick(rng, 0, 9), Margins{}, pick(rng, 0, 7));
        dst->fill_random(static_cast<uint32_t>(rng()));
        apply = reinterpret_cast<vscale_apply_fn *>(m.sym<vscale_init_fn>("init")(tap_count, taps.data()));
        init_ok = apply != nullptr;
        want = vscale_reference::resample_columns(src->origin(), src->stride(), out_height, width,
                                                  map.positions.data(), map.phases.data(), tap_count, taps.data());
        what = "vscale " + std::to_string(tap_count) + " taps, " + std::to_string(src_height) + " to " +
               std::to_string(out_height) + " rows, " + std::to_string(width) + " columns";
    }

    int run() override
    {
        return apply(src->origin(), dst->origin(), out_height, width, src->stride(), dst->stride(),
                     map.positions.data(), map.phases.data());
    }
};

// skew: rows sheared and scaled, steps below 7 source pixels per destination pixel;
// the source readable from the 8-byte word of each row's pad byte to where the row's
// scan may reach.
struct SkewOperation : PlaneOperation {
    skew_apply_fn *apply = nullptr;
    int rows, src_width, dst_width;
    std::vector<int32_t> start, length;

    SkewOperation(const LoadedModule &m, std::mt19937 &rng)
    {
        image = "skew";
        // Set 0 is the 2-tap linear filter; sets 1 and 2 are 4-tap cubic and sharpening filters.
        const int set = pick(rng, 0, 2);
        const int tap_count = set == 0 ? 2 : 4;
        const auto taps = set == 0 ? skew_test::linear_taps() : set == 1 ? skew_test::cubic_taps()
                                                                         : skew_test::harsh_taps();
        rows = pick(rng, 1, 12);
        src_width = pick(rng, 1, 300);
        dst_width = pick(rng, 1, 700);
        // At least 2 bytes to the right (the limit is width + 2). This widens to the furthest stop
        // point of any row whose scan ran past the limit.
        int right = 2;
        for (int r = 0; r < rows; ++r) {
            // The step is src_width * 256 / length, so any length of at least this keeps it under
            // 6. With width 300, least = 12801 and the step is about 5.9995.
            const int32_t least = src_width * 256 / 6 + 1;
            // One row in ten gets length 0. plan_row then keeps a step of 0 and a position of -1,
            // so the whole row is left pad.
            length.push_back(pick(rng, 0, 9) == 0 ? 0 : pick(rng, least, std::max(least, dst_width * 300)));
            start.push_back(pick(rng, -dst_width * 64, dst_width * 128));
            // Planned here only to size the right margin; the reference below plans each row
            // again.
            const auto plan = skew_reference::plan_row(src_width, dst_width, start.back(), length.back());
            if (plan.ran_past_limit)
                right = std::max<int>(right, static_cast<int>(plan.stop_base - src_width));
        }
        // 11 columns to the left cover the pad byte three before the first pixel and the start of
        // its 8-byte word, at most 10 bytes back.
        const Margins margins{0, 0, 11, right};
        // The stride is rounded to 8, and sometimes 8 more is added, so every row's first pixel
        // keeps the same residue.
        src = std::make_unique<GuardedPlane>(src_width, rows, round_up(11 + src_width + right, 8) + 8 * pick(rng, 0, 1),
                                             margins, pick(rng, 0, 7));
        src->fill_random(static_cast<uint32_t>(rng()));
        dst = std::make_unique<GuardedPlane>(dst_width, rows, dst_width + pick(rng, 0, 9), Margins{}, pick(rng, 0, 7));
        dst->fill_random(static_cast<uint32_t>(rng()));
        apply = reinterpret_cast<skew_apply_fn *>(m.sym<skew_init_fn>("init")(tap_count, taps.data()));
        init_ok = apply != nullptr;
        const auto table = skew_reference::lanes_of(tap_count, taps.data());
        for (int r = 0; r < rows; ++r) {
            // Given the row's first pixel inside the plane, so pad bytes and margin bytes come
            // from the real buffer.
            const auto row =
                skew_reference::expected_row(src->at(r, 0), src_width, dst_width, start[r], length[r], table);
            want.insert(want.end(), row.begin(), row.end());
        }
        what = "skew " + std::to_string(tap_count) + " taps, " + std::to_string(rows) + " rows of " +
               std::to_string(src_width) + " to " + std::to_string(dst_width);
    }

    int run() override
    {
        return apply(src->origin(), dst->origin(), rows, src_width, dst_width, src->stride(), dst->stride(),
                     start.data(), length.data());
    }
};

// Three input planes are mapped through a 33-cube table of four bytes per entry into four output
// planes. The call's result covers all seven planes.
struct InkmapOperation : Operation {
    inkmap_convert_fn *convert = nullptr;
    int rows, width;
    std::vector<uint8_t> cube;
    std::array<std::unique_ptr<GuardedPlane>, 3> in;
    std::array<std::unique_ptr<GuardedPlane>, 4> out;
    std::array<std::vector<uint8_t>, 4> want;

    InkmapOperation(const LoadedModule &m, std::mt19937 &rng)
    {
        image = "inkmap";
        cube.resize(33 * 33 * 33 * 4);
        // Random bytes in every cube entry, so the reference and the module must agree on which
        // entries they read.
        for (auto &c : cube)
            c = static_cast<uint8_t>(rng());
        rows = pick(rng, 1, 24);
        width = pick(rng, 1, 120);
        // One stride for all inputs and one for all outputs, since convert takes only in[0]'s and
        // out[0]'s.
        const int src_stride = width + pick(rng, 0, 9), dst_stride = width + pick(rng, 0, 9);
        for (auto &p : in) {
            p = std::make_unique<GuardedPlane>(width, rows, src_stride, Margins{}, pick(rng, 0, 7));
            p->fill_random(static_cast<uint32_t>(rng()));
        }
        for (auto &p : out) {
            p = std::make_unique<GuardedPlane>(width, rows, dst_stride, Margins{}, pick(rng, 0, 7));
            p->fill_random(static_cast<uint32_t>(rng()));
        }
        for (int r = 0; r < rows; ++r)
            for (int c = 0; c < width; ++c) {
                const auto cmyk =
                    inkmap_reference::convert(cube.data(), (*in[0])(r, c), (*in[1])(r, c), (*in[2])(r, c));
                for (int k = 0; k < 4; ++k)
                    want[k].push_back(cmyk[k]);
            }
        convert = reinterpret_cast<inkmap_convert_fn *>(m.sym<inkmap_init_fn>("init")(cube.data()));
        init_ok = convert != nullptr;
        what = "inkmap over " + std::to_string(width) + "x" + std::to_string(rows);
    }

    int run() override
    {
        return convert(in[0]->origin(), in[1]->origin(), in[2]->origin(), out[0]->origin(), out[1]->origin(),
                       out[2]->origin(), out[3]->origin(), rows, width, in[0]->stride(), out[0]->stride());
    }

    // Inputs are checked first, then each output in C, M, Y, K order, first outside its area and
    // then inside. The first failure is returned with the channel's name.
    std::string mismatch() const override
    {
        for (const auto &p : in)
            if (!p->untouched())
                return "an input plane was written";
        static const char *const names[] = {"C", "M", "Y", "K"};
        for (int k = 0; k < 4; ++k) {
            if (!out[k]->untouched_outside_area())
                return std::string(names[k]) + " written outside the area";
            const std::string diff = compare(out[k]->area(), want[k], width);
            if (!diff.empty())
                return std::string(names[k]) + " " + diff;
        }
        return "";
    }

    // Any change anywhere in the seven planes counts, areas included.
    bool untouched() const override
    {
        for (const auto &p : in)
            if (!p->untouched())
                return false;
        for (const auto &p : out)
            if (!p->untouched())
                return false;
        return true;
    }
};

// ---------------------------------------------------------------------------

struct ModuleEntry {
    const char *name;
    const char *path;
    // Builds one random call of this module from the loaded module and the caller's generator.
    std::unique_ptr<Operation> (*make)(const LoadedModule &, std::mt19937 &);
};

// Lets googletest print a parameterised entry by its name alone.
inline void PrintTo(const ModuleEntry &m, std::ostream *os)
{
    *os << m.name;
}

// Adapts each operation's constructor to the one factory signature the table stores.
template <class Op>
std::unique_ptr<Operation> make(const LoadedModule &m, std::mt19937 &rng)
{
    return std::make_unique<Op>(m, rng);
}

// A function-local static, built once on first call. The table has seven entries in a fixed order,
// each pairing a name and shared-object path with its factory.
inline const std::vector<ModuleEntry> &modules()
{
    static const std::vector<ModuleEntry> all = {
        {"biplex", BIPLEX_SO, make<BiplexOperation>},     {"fullkern", FULLKERN_SO, make<FullkernOperation>},
        {"edgelift", EDGELIFT_SO, make<EdgeliftOperation>}, {"hscale", HSCALE_SO, make<HscaleOperation>},
        {"vscale", VSCALE_SO, make<VscaleOperation>},     {"skew", SKEW_SO, make<SkewOperation>},
        {"inkmap", INKMAP_SO, make<InkmapOperation>},
    };
    return all;
}

} // namespace soak
