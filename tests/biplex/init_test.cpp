// init: which entry and image each half-size selects, what reaches the images in the
// two argument records, and the refusals that must leave both records alone.
#include "biplex_double.h"

#include <gtest/gtest.h>

#include <string>

namespace biplex_test {
namespace {

// The layouts as the module, its images and the other tests name them: the numbers
// here are the records' own, checked byte by byte below.
static_assert(BIPLEX_ARGS_BYTES == 40 && BIPLEX_ARGS_TAPS == 4 && BIPLEX_ARGS_COEF == 8);
static_assert(BIPLEX_ROWCOL_ARGS_BYTES == 120 && BIPLEX_ROWCOL_TAPS == 4 && BIPLEX_ROWCOL_CHUNK_WIDTH == 8 &&
              BIPLEX_ROWCOL_COEF == 16 && BIPLEX_ROWCOL_COEF_SLOTS == 104);

using test_support::Exact;
using test_support::GuardedBuffer;

class BiplexInit : public BiplexDouble {
protected:
    // Runs an entry over a 1x1 area with no usable memory behind it: only the
    // quon_start record matters, so the double fails the start.
    const test_support::StartRecord &start_of(void *entry, bool long_path = false)
    {
        quon.fail_start(true);
        static uint8_t dummy[8];
        if (long_path)
            reinterpret_cast<biplex_applyn_fn *>(entry)(dummy, dummy, 1, 0, 8, 8, dummy);
        else
            reinterpret_cast<biplex_entry_fn *>(entry)(dummy, dummy, 1, 1, 8, 8);
        quon.fail_start(false);
        return quon.starts().back();
    }

    // A short kernel with distinct 16-bit values whose two bytes differ, read from
    // a buffer that ends against a guard page.
    GuardedBuffer short_kernel(int taps, int seed)
    {
        GuardedBuffer kernel(static_cast<size_t>(2 * taps));
        for (int i = 0; i < taps; ++i) {
            int16_t v = static_cast<int16_t>((seed * 1000 + i * 37 - 200) * (i % 2 ? -1 : 1));
            std::memcpy(&kernel[static_cast<size_t>(2 * i)], &v, 2);
        }
        return kernel;
    }
};

TEST_F(BiplexInit, EachHalfSelectsItsEntryImageAndRecord)
{
    struct Case {
        int half;
        const char *entry;
        const char *image; // nullptr: the long path
    };
    const Case cases[] = {
        {1, "apply", "biplex3x3"},         {2, "apply", "biplex5x5"},   {3, "apply", "biplex7x7"},
        {4, "apply", "biplex9x9"},         {5, "simple_apply", "biplex11x11"},
        {6, "simple_apply", "biplex13x13"}, {7, "applyn", nullptr},     {25, "applyn", nullptr},
        {50, "applyn", nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE("half " + std::to_string(c.half));
        const int taps = 2 * c.half + 1;
        void *entry = nullptr;
        GuardedBuffer long_kernel(static_cast<size_t>(taps));
        GuardedBuffer kernel = short_kernel(taps, c.half);
        if (c.image != nullptr) {
            entry = init()(kernel.data(), c.half);
        } else {
            for (int i = 0; i < taps; ++i)
                long_kernel[static_cast<size_t>(i)] = static_cast<uint8_t>(i + 1);
            entry = init()(long_kernel.data(), c.half);
        }
        ASSERT_EQ(entry, module.sym<void>(c.entry));
        const auto &start = start_of(entry, c.image == nullptr);
        if (c.image != nullptr) {
            EXPECT_EQ(start.image, image(c.image));
            ASSERT_EQ(start.args_len, 40);
            EXPECT_EQ(be32(start.args.data()), 0);
            EXPECT_EQ(be32(start.args.data() + 4), taps);
            for (int i = 0; i < taps; ++i) {
                int16_t v;
                std::memcpy(&v, &kernel[static_cast<size_t>(2 * i)], 2);
                EXPECT_EQ(start.args[static_cast<size_t>(8 + 2 * i)], static_cast<uint8_t>(static_cast<uint16_t>(v) >> 8));
                EXPECT_EQ(start.args[static_cast<size_t>(9 + 2 * i)], static_cast<uint8_t>(v));
            }
        } else {
            EXPECT_EQ(start.image, image("wrows"));
            ASSERT_EQ(start.args_len, 120);
            EXPECT_EQ(be32(start.args.data()), 0);
            EXPECT_EQ(be32(start.args.data() + 4), taps);
            EXPECT_EQ(be32(start.args.data() + 12), 0);
            for (int i = 0; i < 104; ++i)
                EXPECT_EQ(start.args[static_cast<size_t>(16 + i)], i < taps ? i + 1 : 0) << "coef byte " << i;
        }
    }
}

TEST_F(BiplexInit, RefusedHalvesChangeNoRecord)
{
    GuardedBuffer k13 = short_kernel(13, 3);
    GuardedBuffer k21(21);
    for (int i = 0; i < 21; ++i)
        k21[static_cast<size_t>(i)] = static_cast<uint8_t>(200 - i);
    void *simple = init()(k13.data(), 6);
    void *applyn = init()(k21.data(), 10);
    ASSERT_NE(simple, nullptr);
    ASSERT_NE(applyn, nullptr);
    const auto short_before = start_of(simple);
    const auto long_before = start_of(applyn, true);

    for (int half : {-1, 0, 51, -1000, 1 << 30}) {
        SCOPED_TRACE("half " + std::to_string(half));
        // The kernel is not read at all: a null pointer would fault. The library is
        // still asked whether the coprocessor is usable, before the check.
        const int tests_before = quon.test_count();
        EXPECT_EQ(init()(nullptr, half), nullptr);
        EXPECT_EQ(quon.test_count(), tests_before + 1);
        const auto short_after = start_of(simple);
        EXPECT_EQ(short_after.image, short_before.image);
        EXPECT_EQ(short_after.args, short_before.args);
        const auto long_after = start_of(applyn, true);
        EXPECT_EQ(long_after.args, long_before.args);
        EXPECT_EQ(*module.sym<int>("inited"), 1);
    }
}

TEST_F(BiplexInit, EachRecordKeepsTheLastKernelOfItsOwnKind)
{
    // 6 taps then 2: taps 5, slots 5 ... 12 still hold the 13-tap kernel's values.
    GuardedBuffer k13 = short_kernel(13, 1);
    GuardedBuffer k5 = short_kernel(5, 2);
    ASSERT_NE(init()(k13.data(), 6), nullptr);
    const auto after13 = start_of(module.sym<void>("simple_apply"));
    void *apply = init()(k5.data(), 2);
    const auto after5 = start_of(apply);
    EXPECT_EQ(after5.image, image("biplex5x5"));
    ASSERT_EQ(after5.args_len, 40);
    EXPECT_EQ(be32(after5.args.data() + 4), 5);
    for (int i = 0; i < 5; ++i) {
        int16_t v;
        std::memcpy(&v, &k5[static_cast<size_t>(2 * i)], 2);
        EXPECT_EQ((after5.args[static_cast<size_t>(8 + 2 * i)] << 8) | after5.args[static_cast<size_t>(9 + 2 * i)],
                  static_cast<uint16_t>(v));
    }
    for (int b = 18; b < 40; ++b)
        EXPECT_EQ(after5.args[static_cast<size_t>(b)], after13.args[static_cast<size_t>(b)]) << "byte " << b;

    // 13 taps then 21: args and the short image stay those of the 13-tap kernel.
    ASSERT_NE(init()(k13.data(), 6), nullptr);
    GuardedBuffer k21(21);
    ASSERT_NE(init()(k21.data(), 10), nullptr);
    const auto short_after = start_of(module.sym<void>("simple_apply"));
    EXPECT_EQ(short_after.image, image("biplex13x13"));
    EXPECT_EQ(short_after.args, after13.args);

    // 50 taps then 7: coef bytes 15 ... 103 are cleared again.
    GuardedBuffer k101(101);
    for (size_t i = 0; i < 101; ++i)
        k101[i] = 0xee;
    ASSERT_NE(init()(k101.data(), 50), nullptr);
    GuardedBuffer k15(15);
    for (size_t i = 0; i < 15; ++i)
        k15[i] = static_cast<uint8_t>(i + 1);
    void *applyn = init()(k15.data(), 7);
    const auto long_args = start_of(applyn, true).args;
    for (int i = 0; i < 104; ++i)
        EXPECT_EQ(long_args[static_cast<size_t>(16 + i)], i < 15 ? i + 1 : 0) << "coef byte " << i;
}

TEST_F(BiplexInit, KernelIsReadExactlyToItsLastTap)
{
    // Kernels placed so that their first byte follows a guard page.
    for (int half : {1, 6, 7, 50}) {
        const int taps = 2 * half + 1;
        GuardedBuffer kernel(static_cast<size_t>(half < 7 ? 2 * taps : taps), Exact::start);
        EXPECT_NE(init()(kernel.data(), half), nullptr) << "half " << half;
    }
}

TEST_F(BiplexInit, ImagesHaveTheirCodeWordCounts)
{
    const std::pair<const char *, int> images[] = {
        {"biplex3x3", 371}, {"biplex5x5", 453},     {"biplex7x7", 536},     {"biplex9x9", 613},
        {"wrows", 522},     {"biplex11x11", 371},   {"biplex13x13", 566},   {"wcols", 168},
    };
    for (const auto &[name, words] : images) {
        SCOPED_TRACE(name);
        const auto *bytes = static_cast<const uint8_t *>(image(name));
        EXPECT_EQ(be32(bytes), 0x2000);
        EXPECT_EQ(be32(bytes + 4), 0x2000);
        EXPECT_EQ(be32(bytes + 8), words);
        EXPECT_EQ(be32(bytes + 12), 0);
        const uint8_t *trailer = bytes + 16 + 4 * (words - 4);
        EXPECT_EQ(static_cast<uint32_t>(be32(trailer)), 0x1000ffffu);
        EXPECT_EQ(be32(trailer + 4), 0);
        EXPECT_EQ(be32(trailer + 8), 0);
        EXPECT_EQ(be32(trailer + 12), 0x0000000d);
    }
}

TEST_F(BiplexInit, UnusableCoprocessorGivesNull)
{
    GuardedBuffer kernel = short_kernel(3, 1);
    quon.set_test_result(0);
    EXPECT_EQ(init()(kernel.data(), 1), nullptr);
    quon.set_test_result(1);
    EXPECT_EQ(init()(kernel.data(), 1), module.sym<void>("apply"));
    EXPECT_EQ(quon.test_count(), 2);
}

} // namespace
} // namespace biplex_test
