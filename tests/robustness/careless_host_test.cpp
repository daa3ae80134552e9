// Modules called by a careless host: an entry before any init, an entry after
// load_shared_code alone, and calls made while another thread is inside the module.
// Each such call returns 0 (init: null) with nothing written, and the call inside
// the module completes on the parameters it started with.
#include "image_ops_entries.h"
#include "recording_double.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <numeric>
#include <thread>
#include <vector>

namespace {

using test_support::GuardedPlane;
using test_support::LoadedModule;
using test_support::Margins;
using test_support::RecordingDouble;

constexpr int width = 32, height = 8, stride = 96;
constexpr int tap_count = 4;

// Everything an entry may be handed: two guarded planes with room around them for
// any module's reads, and the tables of the resamplers.
struct Area {
    GuardedPlane src{width, height, stride, Margins{8, 8, 16, 32}};
    GuardedPlane dst{width, height, stride, Margins{8, 8, 16, 32}};
    std::vector<uint8_t> tmp = std::vector<uint8_t>(static_cast<size_t>((height + 32) * stride));
    std::vector<int16_t> positions = std::vector<int16_t>(width);
    std::vector<uint8_t> phases = std::vector<uint8_t>(width);
    std::vector<int32_t> row_start = std::vector<int32_t>(height, 0);
    std::vector<int32_t> row_length = std::vector<int32_t>(height, width * 256);

    Area()
    {
        src.fill_random(1);
        dst.fill_random(2);
        std::iota(positions.begin(), positions.end(), int16_t(0));
    }
    bool untouched() const { return src.untouched() && dst.untouched(); }
};

// The entry shapes: how to call an entry address on an Area.
enum class Shape { plane, applyn, hscale, vscale, skew, inkmap };

int call(Shape shape, void *entry, Area &a)
{
    uint8_t *s = a.src.origin(), *d = a.dst.origin();
    switch (shape) {
    case Shape::plane:
        return reinterpret_cast<plane_entry_fn *>(entry)(s, d, width, height, stride, stride);
    case Shape::applyn:
        return reinterpret_cast<biplex_applyn_fn *>(entry)(s, d, width, height, stride, stride, a.tmp.data());
    case Shape::hscale:
        return reinterpret_cast<hscale_apply_fn *>(entry)(s, d, height, 16, stride, stride, a.positions.data(),
                                                          a.phases.data());
    case Shape::vscale:
        return reinterpret_cast<vscale_apply_fn *>(entry)(s, d, height, width, stride, stride, a.positions.data(),
                                                          a.phases.data());
    case Shape::skew:
        return reinterpret_cast<skew_apply_fn *>(entry)(s, d, height, width, width, stride, stride,
                                                        a.row_start.data(), a.row_length.data());
    case Shape::inkmap:
        // L, a and b from one plane, C, M, Y and K into one: only whether anything
        // is written matters here.
        return reinterpret_cast<inkmap_convert_fn *>(entry)(s, s, s, d, d, d, d, height, width, stride, stride);
    }
    return -1;
}

// Parameters every module accepts.
void *init_with_valid_parameters(const std::string &module, const LoadedModule &m)
{
    static const int16_t short_kernel[3] = {1, 2, 1};
    static const std::vector<uint8_t> long_kernel(15, 1);
    static const std::vector<int16_t> matrix(25, 1);
    static const std::vector<int16_t> taps(32 * tap_count, 4096);
    static const std::vector<uint8_t> cube(33 * 33 * 33 * 4, 7);
    if (module == "biplex")
        return m.sym<biplex_init_fn>("init")(short_kernel, 1);
    if (module == "biplex-long")
        return m.sym<biplex_init_fn>("init")(long_kernel.data(), 7);
    if (module == "fullkern")
        return m.sym<fullkern_init_fn>("init")(matrix.data(), 1, 9, 0);
    if (module == "edgelift")
        return m.sym<edgelift_init_fn>("init")(100, 0);
    if (module == "hscale" || module == "vscale" || module == "skew")
        return m.sym<scale_init_fn>("init")(tap_count, taps.data());
    return m.sym<inkmap_init_fn>("init")(cube.data());
}

const char *path_of(const std::string &module)
{
    if (module.rfind("biplex", 0) == 0)
        return BIPLEX_SO;
    if (module == "fullkern")
        return FULLKERN_SO;
    if (module == "edgelift")
        return EDGELIFT_SO;
    if (module == "hscale")
        return HSCALE_SO;
    if (module == "vscale")
        return VSCALE_SO;
    if (module == "skew")
        return SKEW_SO;
    return INKMAP_SO;
}

// ---------------------------------------------------------------------------
// An entry that no init has set up.

struct ExportedEntry {
    const char *module;
    const char *entry;
    Shape shape;
};

void PrintTo(const ExportedEntry &e, std::ostream *os)
{
    *os << e.module << "_" << e.entry;
}

class EntryWithoutInit : public ::testing::TestWithParam<ExportedEntry> {};

// Freshly loaded, nothing bound: the entry used to jump through a null pointer.
TEST_P(EntryWithoutInit, BeforeAnythingReturnsZeroAndWritesNothing)
{
    const ExportedEntry &e = GetParam();
    LoadedModule m(path_of(e.module));
    ASSERT_EQ(*m.sym<int>("inited"), 0) << "the module was not loaded afresh";
    Area a;
    EXPECT_EQ(call(e.shape, m.sym<void>(e.entry), a), 0);
    EXPECT_TRUE(a.untouched());
}

// Bound, but no parameters: the entry used to run on an all-zero record.
TEST_P(EntryWithoutInit, AfterLoadSharedCodeAloneReturnsZeroAndWritesNothing)
{
    const ExportedEntry &e = GetParam();
    LoadedModule m(path_of(e.module));
    RecordingDouble quon;
    quon.inject(m);
    ASSERT_NE(m.sym<int(void)>("load_shared_code")(), 0);
    Area a;
    EXPECT_EQ(call(e.shape, m.sym<void>(e.entry), a), 0);
    EXPECT_TRUE(a.untouched());
    EXPECT_TRUE(quon.starts().empty());
}

INSTANTIATE_TEST_SUITE_P(
    EveryExportedEntry, EntryWithoutInit,
    ::testing::Values(ExportedEntry{"biplex", "apply", Shape::plane}, ExportedEntry{"biplex", "simple_apply", Shape::plane},
                      ExportedEntry{"biplex", "applyn", Shape::applyn},
                      ExportedEntry{"biplex", "applyn_rows", Shape::plane},
                      ExportedEntry{"biplex", "applyn_cols", Shape::plane},
                      ExportedEntry{"fullkern", "apply", Shape::plane}, ExportedEntry{"edgelift", "apply", Shape::plane},
                      ExportedEntry{"hscale", "apply", Shape::hscale}, ExportedEntry{"vscale", "apply", Shape::vscale},
                      ExportedEntry{"skew", "apply", Shape::skew}),
    [](const auto &info) { return std::string(info.param.module) + "_" + info.param.entry; });

// biplex keeps two records: a short kernel's init does not make the long path's
// entries usable.
TEST(EntryWithoutInit, BiplexLongEntriesAfterOnlyAShortKernelReturnZero)
{
    LoadedModule m(BIPLEX_SO);
    RecordingDouble quon;
    quon.inject(m);
    ASSERT_NE(init_with_valid_parameters("biplex", m), nullptr);
    Area a;
    EXPECT_EQ(call(Shape::applyn, m.sym<void>("applyn"), a), 0);
    EXPECT_EQ(call(Shape::plane, m.sym<void>("applyn_rows"), a), 0);
    EXPECT_EQ(call(Shape::plane, m.sym<void>("applyn_cols"), a), 0);
    EXPECT_TRUE(a.untouched());
}

// ---------------------------------------------------------------------------
// A second thread's calls while one call is inside the module.

struct HeldModule {
    const char *module;
    Shape shape;
};

void PrintTo(const HeldModule &h, std::ostream *os)
{
    *os << h.module;
}

class CallInside : public ::testing::TestWithParam<HeldModule> {};

// The double holds the first block's quon_send until released, so one call stays
// inside the module while this thread tries init, the entry and load_shared_code.
TEST_P(CallInside, OtherCallsAreRefusedAndTheCallInsideKeepsItsParameters)
{
    const HeldModule &h = GetParam();
    LoadedModule m(path_of(h.module));
    RecordingDouble quon;
    quon.inject(m);
    void *entry = init_with_valid_parameters(h.module, m);
    ASSERT_NE(entry, nullptr);

    std::atomic<bool> inside{false}, release{false};
    quon.set_model([&](const test_support::SentBlock &, uint8_t *) {
        if (!inside.exchange(true))
            while (!release.load())
                std::this_thread::yield();
    });
    Area held;
    int held_result = -1;
    std::thread caller([&] { held_result = call(h.shape, entry, held); });
    while (!inside.load())
        std::this_thread::yield();

    Area other;
    EXPECT_EQ(init_with_valid_parameters(h.module, m), nullptr);
    EXPECT_EQ(call(h.shape, entry, other), 0);
    EXPECT_EQ(m.sym<int(void)>("load_shared_code")(), 0);
    EXPECT_TRUE(other.untouched());

    release = true;
    caller.join();
    EXPECT_EQ(held_result, 1);

    // The refused init changed nothing: the next call starts with the same record.
    quon.set_model(nullptr);
    const size_t first_of_next = quon.starts().size();
    Area after;
    EXPECT_EQ(call(h.shape, entry, after), 1);
    ASSERT_GT(quon.starts().size(), first_of_next);
    EXPECT_EQ(quon.starts()[first_of_next].args, quon.starts()[0].args);
    EXPECT_EQ(quon.starts()[first_of_next].image, quon.starts()[0].image);
}

INSTANTIATE_TEST_SUITE_P(EveryModule, CallInside,
                         ::testing::Values(HeldModule{"biplex", Shape::plane}, HeldModule{"biplex-long", Shape::applyn},
                                           HeldModule{"fullkern", Shape::plane}, HeldModule{"edgelift", Shape::plane},
                                           HeldModule{"hscale", Shape::hscale}, HeldModule{"vscale", Shape::vscale},
                                           HeldModule{"skew", Shape::skew}, HeldModule{"inkmap", Shape::inkmap}),
                         [](const auto &info) {
                             std::string name = info.param.module;
                             for (char &c : name)
                                 if (c == '-')
                                     c = '_';
                             return name;
                         });

} // namespace
