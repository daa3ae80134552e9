// edgelift's host side against the recording double: the argument record, batches
// and strips, both halves of every block byte for byte with the shift word, the
// read-back in place, and the failures.
#include "edgelift_records.h"
#include "image_ops_entries.h"
#include "guarded_memory.h"
#include "recording_double.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

using namespace test_support;

namespace {

// The layouts as the module and its image name them: the numbers here are the
// records' own, checked byte by byte below.
static_assert(EDGELIFT_ARGS_BYTES == 4 && EDGELIFT_ARGS_AMOUNT == 0 && EDGELIFT_ARGS_AUX == 2);
// The literals 16, 56, 64 and 1024 used below in mixing_model, expected_strips and the block
// checks rely on these record constants staying as asserted.
static_assert(EDGELIFT_BATCH_ROWS == 16 && EDGELIFT_FULL_STRIP == 56 && EDGELIFT_ROW_BYTES == 64 &&
              EDGELIFT_DST_HALF == 1024);


// Offset of the destination half in a block buffer: source row i sits at 64 * i and destination
// row i at 1024 + 64 * i.
constexpr int dst_half = 1024;

// Stands in for the image: over all 16 rows and 56 columns, by the block's shift
// word, each destination-half byte becomes a function of both halves.
uint8_t mix(uint8_t original, uint8_t blurred) { return uint8_t((original ^ 0x5a) + 3 * blurred); }

// Ignores the block's rows and width and mixes every one of the 16 rows and 56 columns. The later
// checks on the destination and its guard pages still require that only the strip's own columns
// come back.
void mixing_model(const SentBlock &, uint8_t *buffer)
{
    for (int i = 0; i < 16; ++i) {
        // Even rows take shift bytes 0 and 2, odd rows take bytes 1 and 3, for the source and
        // destination offsets.
        const int s = buffer[i & 1], t = buffer[2 + (i & 1)];
        for (int x = 0; x < 56; ++x) {
            uint8_t &out = buffer[dst_half + 64 * i + t + x];
            out = mix(buffer[64 * i + s + x], out);
        }
    }
}

// One block as the host should send it: first row v, first column w, its row count and its width
// len.
struct strip {
    int v, w, rows, len;
};

// The batches and strips of an area, in the order they are sent.
std::vector<strip> expected_strips(uintptr_t src, int width, int height)
{
    // Columns before the source reaches a 4-aligned address, capped at the width. A source address
    // of 1 mod 4 gives 3; with width 2 (width_below_lead) the cap makes it 2.
    int lead = int((4 - src % 4) % 4);
    lead = lead < width ? lead : width;
    std::vector<strip> out;
    // A height of zero or less yields no strips. Height 40 yields batches of 16, 16 and 8 rows.
    for (int v = 0; v < height; v += 16) {
        const int rows = height - v < 16 ? height - v : 16;
        int w = 0;
        // Do-while, so width 0 still yields one strip of len 0 per batch (width_zero: two such
        // strips, of 16 and 4 rows).
        do {
            // Only the first strip of each batch may be the lead. For lead_full_full_tail (width
            // 120, lead 2) this gives 2, 56, 56, then the remaining 6.
            const int len = lead != 0 && w == 0 ? lead : (width - w < 56 ? width - w : 56);
            out.push_back({v, w, rows, len});
            w += len;
        } while (w < width);
    }
    return out;
}

// Only an address 4 past an 8-byte boundary gives 4. Every other residue gives 8.
uint8_t shift_byte(uintptr_t p) { return (p & 7) == 4 ? 4 : 8; }

class EdgeliftHost : public ::testing::Test {
protected:
    LoadedModule module{EDGELIFT_SO};
    RecordingDouble quon;

    // The double is injected before any test calls init, so every start, send and stop is
    // recorded.
    void SetUp() override { quon.inject(module); }
    edgelift_apply_fn *init(int amount, int aux)
    {
        // init returns a pointer to the apply entry, or nullptr when it refuses the arguments.
        return reinterpret_cast<edgelift_apply_fn *>(module.sym<edgelift_init_fn>("init")(amount, aux));
    }
};

TEST_F(EdgeliftHost, AmountsAndAuxReachTheRecordBigEndian)
{
    struct amount_case {
        int amount, aux;
        uint8_t record[4];
    };
    // The first two record bytes hold the scaled amount big-endian. The last two hold aux's low 16
    // bits, so 0x12345 gives 0x23 0x45 and -1 gives 0xff 0xff.
    const amount_case cases[] = {
        {100, 3, {0x10, 0x00, 0x00, 0x03}},     {1, 0, {0x00, 0x28, 0x00, 0x00}},
        {150, 255, {0x18, 0x00, 0x00, 0xff}},   {500, 0x12345, {0x50, 0x00, 0x23, 0x45}},
        {-50, -1, {0xf8, 0x00, 0xff, 0xff}},    {799, 0, {0x7f, 0xd7, 0x00, 0x00}},
        {-800, 7, {0x80, 0x00, 0x00, 0x07}},
    };
    for (const auto &c : cases) {
        auto *apply = init(c.amount, c.aux);
        ASSERT_NE(apply, nullptr) << c.amount;
        // Null planes with height 0 still start an exchange, which is enough to capture the
        // record.
        ASSERT_EQ(apply(nullptr, nullptr, 0, 0, 4, 4), 1);
        const StartRecord &start = quon.starts().back();
        EXPECT_EQ(start.image, module.sym<const unsigned char>("edgelift"));
        ASSERT_EQ(start.args.size(), 4u);
        EXPECT_EQ(0, std::memcmp(start.args.data(), c.record, 4)) << "amount " << c.amount;
    }
}

TEST_F(EdgeliftHost, AmountsBeyondSixteenBitsAreRefusedLeavingTheRecord)
{
    auto *apply = init(150, 9);
    ASSERT_NE(apply, nullptr);
    // 799 and -800 are accepted above; one step past either end is refused. Each refusal must
    // leave inited at 1 and the record from init(150, 9) in place.
    for (int amount : {800, 1000, -801, 2000000000, -2000000000}) {
        EXPECT_EQ(init(amount, 1), nullptr) << amount;
        EXPECT_EQ(*module.sym<int>("inited"), 1);
    }
    ASSERT_EQ(apply(nullptr, nullptr, 0, 0, 4, 4), 1);
    const uint8_t kept[4] = {0x18, 0x00, 0x00, 0x09};
    EXPECT_EQ(0, std::memcmp(quon.starts().back().args.data(), kept, 4));
}

struct area_case {
    const char *name;
    int width, height;
    int src_stride, dst_stride;
    int src_residue, dst_residue;
};

void PrintTo(const area_case &c, std::ostream *os) { *os << c.name; }

class EdgeliftAreas : public EdgeliftHost, public ::testing::WithParamInterface<area_case> {};

TEST_P(EdgeliftAreas, BlocksCarryBothHalvesAndResultsLandInPlace)
{
    const area_case &c = GetParam();
    // No margins: the area's first and last bytes lie against guard pages.
    GuardedPlane src(c.width, c.height, c.src_stride, Margins{}, c.src_residue);
    GuardedPlane dst(c.width, c.height, c.dst_stride, Margins{}, c.dst_residue, Exact::end);
    src.fill_random(1);
    dst.fill_random(2);
    // The destination before the call, row-major with width bytes per row, as the indexing below
    // uses it.
    const std::vector<uint8_t> before = dst.area();
    quon.set_model(mixing_model);
    auto *apply = init(100, 0);
    ASSERT_NE(apply, nullptr);
    ASSERT_EQ(apply(src.origin(), dst.origin(), c.width, c.height, c.src_stride, c.dst_stride), 1);
    EXPECT_EQ(quon.stop_count(), 1);

    const uintptr_t s = reinterpret_cast<uintptr_t>(src.origin());
    const uintptr_t d = reinterpret_cast<uintptr_t>(dst.origin());
    const auto strips = expected_strips(s, c.width, c.height);
    ASSERT_EQ(quon.sent().size(), strips.size());
    for (size_t n = 0; n < strips.size(); ++n) {
        const strip &st = strips[n];
        const SentBlock &block = quon.sent()[n];
        SCOPED_TRACE("block " + std::to_string(n));
        ASSERT_EQ(block.tag, QUON_TAG_ROWS);
        ASSERT_EQ(block.rows, st.rows);
        ASSERT_EQ(block.width, st.len);
        const uint8_t *buf = block.buffer.data();
        // Lead and tail strips carry 8 in all four bytes; only 56-column strips carry
        // address-derived shifts.
        uint8_t want_shift[4] = {8, 8, 8, 8};
        if (st.len == 56) {
            // Even rows use the shift of the strip's first byte in row 0, odd rows that byte one
            // stride on. A source origin 4 past an 8-byte boundary with stride 116 gives 4 for
            // even rows and 8 for odd ones.
            const uintptr_t e = s + uintptr_t(st.w), g = d + uintptr_t(st.w);
            want_shift[0] = shift_byte(e);
            want_shift[1] = shift_byte(e + uintptr_t(c.src_stride));
            // Destination shifts follow the destination addresses only when source and destination
            // share their phase mod 4; otherwise they stay 8.
            if (s % 4 == d % 4) {
                want_shift[2] = shift_byte(g);
                want_shift[3] = shift_byte(g + uintptr_t(c.dst_stride));
            }
        }
        EXPECT_EQ(0, std::memcmp(buf, want_shift, 4)) << int(buf[0]) << " " << int(buf[1]) << " " << int(buf[2])
                                                      << " " << int(buf[3]);
        for (int i = 0; i < st.rows; ++i)
            for (int x = 0; x < st.len; ++x) {
                // Each buffer row must hold the source at the shift its parity selects, and the
                // destination half must hold the bytes from before the call.
                ASSERT_EQ(buf[64 * i + buf[i & 1] + x], src(st.v + i, st.w + x)) << "source row " << i << " col " << x;
                ASSERT_EQ(buf[dst_half + 64 * i + buf[2 + (i & 1)] + x], before[size_t(st.v + i) * c.width + st.w + x])
                    << "destination row " << i << " col " << x;
            }
    }
    // Every area byte must be the model's mix of source and old destination, so the host wrote the
    // destination half back to the right place.
    for (int r = 0; r < c.height; ++r)
        for (int x = 0; x < c.width; ++x)
            ASSERT_EQ(dst(r, x), mix(src(r, x), before[size_t(r) * c.width + x])) << r << "," << x;
    EXPECT_TRUE(dst.untouched_outside_area());
    EXPECT_TRUE(src.untouched());
}

INSTANTIATE_TEST_SUITE_P(
    Edgelift, EdgeliftAreas,
    ::testing::Values(area_case{"three_batches", 60, 40, 64, 64, 0, 0},              // 16, 16, 8 rows
                      area_case{"lead_full_full_tail", 120, 20, 124, 128, 2, 2},     // 2, 56, 56, 6 columns
                      area_case{"phases_differ", 120, 17, 128, 132, 1, 2},           // src and dst differ mod 4
                      area_case{"src_stride_4_mod_8", 112, 18, 116, 120, 4, 4},      // rows alternate classes
                      area_case{"dst_stride_4_mod_8", 113, 5, 120, 124, 0, 0},
                      area_case{"width_below_lead", 2, 9, 4, 4, 1, 1},
                      area_case{"width_zero", 0, 20, 4, 4, 0, 0}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(EdgeliftHost, BusyBlocksArePolledUntilTheyComeBack)
{
    GuardedPlane src(130, 35, 132), dst(130, 35, 136);
    src.fill_random(5);
    dst.fill_random(6);
    const std::vector<uint8_t> before = dst.area();
    quon.set_model(mixing_model);
    // Blocks stay busy for 200 microseconds. The exact results show the host waits for each block
    // rather than reading it early.
    quon.set_busy(std::chrono::microseconds(200));
    auto *apply = init(100, 0);
    ASSERT_EQ(apply(src.origin(), dst.origin(), 130, 35, 132, 136), 1);
    for (int r = 0; r < 35; ++r)
        for (int x = 0; x < 130; ++x)
            ASSERT_EQ(dst(r, x), mix(src(r, x), before[size_t(r) * 130 + x]));
}

TEST_F(EdgeliftHost, EmptyHeightStartsAndStopsOnly)
{
    GuardedPlane src(8, 1, 8), dst(8, 1, 8);
    src.fill_random(1);
    dst.fill_random(2);
    auto *apply = init(100, 0);
    for (int height : {0, -4}) {
        // Each non-positive height starts and stops an exchange without sending a block, hence the
        // two start/stop pairs.
        EXPECT_EQ(apply(src.origin(), dst.origin(), 8, height, 8, 8), 1);
        EXPECT_TRUE(dst.untouched());
    }
    EXPECT_EQ(quon.protocol(), "test start stop start stop");
}

TEST_F(EdgeliftHost, FailedStartReturnsZeroAndTouchesNothing)
{
    GuardedPlane src(20, 4, 20), dst(20, 4, 20);
    src.fill_random(1);
    dst.fill_random(2);
    auto *apply = init(100, 0);
    // With the start failing, apply returns 0, never stops, and leaves the destination untouched.
    quon.fail_start(true);
    EXPECT_EQ(apply(src.origin(), dst.origin(), 20, 4, 20, 20), 0);
    EXPECT_EQ(quon.stop_count(), 0);
    EXPECT_TRUE(dst.untouched());
}

} // namespace
