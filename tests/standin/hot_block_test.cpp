// The block hook left off an image's hot blocks once an engine has learnt them:
// which blocks are chosen, that the results stay the same, and that the watchdog
// still catches a runaway in a block without the hook.
#include "block_census.h"
#include "block_state.h"
#include "exchange.h"
#include "images.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <random>
#include <vector>

namespace {

using quon::buffer_of;
using quon::load_state;
using quon::store_state;

constexpr uint32_t load = 0x2000;

TEST(BlockCensus, ChoosesTheBlocksThatTookNearlyAllEntriesAndWereNeverWaitedIn)
{
    struct Case {
        const char *what;
        std::vector<std::pair<uint32_t, uint64_t>> working; // word, entries
        std::vector<uint32_t> waiting;                      // words
        std::vector<uint32_t> hot;                          // words chosen
    } cases[] = {
        {"too few entries to choose", {{10, 1000}, {20, 10}}, {}, {}},
        {"the inner loop, then the next block until under 1 in 64 is left",
         {{30, 100000}, {10, 20000}, {20, 1000}, {40, 1}},
         {},
         {10, 30}},
        {"a block the image waited in is never chosen", {{10, 100000}, {20, 100}}, {10}, {}},
        {"the blocks left would still take over half", {{10, 10000}, {12, 10000}, {14, 10000}, {16, 10000},
                                                        {18, 10000}, {20, 10000}, {22, 10000}, {24, 10000},
                                                        {26, 10000}, {28, 10000}, {30, 10000}, {32, 10000},
                                                        {34, 10000}, {36, 10000}, {38, 10000}, {40, 10000},
                                                        {42, 10000}, {44, 10000}, {46, 10000}, {48, 10000},
                                                        {50, 10000}, {52, 10000}, {54, 10000}, {56, 10000},
                                                        {58, 10000}, {60, 10000}, {62, 10000}, {64, 10000},
                                                        {66, 10000}, {68, 10000}, {70, 10000}, {72, 10000},
                                                        {74, 10000}},
         {},
         {}},
    };
    for (const Case &c : cases) {
        standin::block_census census;
        census.reset(load, 128);
        for (auto [word, entries] : c.working)
            for (uint64_t n = 0; n < entries; ++n)
                census.entered_working(load + 4 * word);
        for (uint32_t word : c.waiting)
            census.entered_waiting(load + 4 * word);
        // Blocks outside the image's words are not counted at all.
        census.entered_working(load - 4);
        census.entered_working(load + 4 * 128);
        std::vector<uint32_t> want;
        for (uint32_t word : c.hot)
            want.push_back(load + 4 * word);
        EXPECT_EQ(census.hot_blocks(), want) << c.what;
    }
}

// Sends `count` random buffers through the exchange and checks each comes back
// with `addend` added to every byte past the descriptor the image echoes.
void expect_adds(standin::exchange &ex, int count, uint8_t addend, uint32_t seed)
{
    std::mt19937 random(seed);
    xfer_block *block = ex.first();
    for (int n = 0; n < count; ++n) {
        uint8_t sent[QUON_BUFFER_BYTES];
        for (auto &byte : sent)
            byte = static_cast<uint8_t>(random());
        std::memcpy(buffer_of(block), sent, QUON_BUFFER_BYTES);
        store_state(block, QUON_TAG_ROWS);
        xfer_block *other = ex.send(block);
        ASSERT_EQ(load_state(block), QUON_TAG_ROWS) << "block " << n;
        for (int i = 24; i < QUON_BUFFER_BYTES; ++i)
            ASSERT_EQ(buffer_of(block)[i], uint8_t(sent[i] + addend)) << "block " << n << ", byte " << i;
        store_state(block, QUON_STATE_FREE);
        block = other;
    }
}

std::unique_ptr<standin::exchange> start(const uint8_t *image_bytes, const void *args, int args_len,
                                         std::chrono::milliseconds limit = standin::default_answer_limit)
{
    standin::checked_image image;
    if (!standin::check_image(image_bytes, image))
        return nullptr;
    return standin::exchange::start(image, args, args_len, false, limit);
}

// A copy of an image that no engine has run yet: the same program with its last
// padding word (a nop before the trailer) made another nop.
std::vector<uint8_t> unseen_copy(const uint8_t *image_bytes)
{
    standin::checked_image image;
    EXPECT_TRUE(standin::check_image(image_bytes, image));
    const size_t bytes = 16 + 4 * size_t(image.words);
    std::vector<uint8_t> copy(image_bytes, image_bytes + bytes);
    uint8_t *padding = copy.data() + 16 + 4 * (size_t(image.words) - QUON_IMAGE_TRAILER_WORDS - 1);
    EXPECT_EQ(padding[0] | padding[1] | padding[2] | padding[3], 0);
    padding[3] = 0x40; // sll $zero, $zero, 1
    return copy;
}

TEST(StandinHotBlocks, AnImageRunAgainSkipsTheHookOnItsHotBlocksWithTheSameResults)
{
    const uint8_t add_args[4] = {0, 0, 0, 0x5b};
    const std::vector<uint8_t> add = unseen_copy(standin_add);

    auto learning = start(add.data(), add_args, 4);
    ASSERT_NE(learning, nullptr);
    EXPECT_TRUE(learning->hooks_every_block());
    expect_adds(*learning, 200, 0x5b, 1);
    learning.reset();

    auto learnt = start(add.data(), add_args, 4);
    ASSERT_NE(learnt, nullptr);
    EXPECT_FALSE(learnt->hooks_every_block());
    expect_adds(*learnt, 200, 0x5b, 2);
    learnt.reset();

    // A counting exchange hooks every block whatever its engine has learnt.
    standin::checked_image image;
    ASSERT_TRUE(standin::check_image(add.data(), image));
    auto counted = standin::exchange::start(image, add_args, 4, true);
    ASSERT_NE(counted, nullptr);
    EXPECT_TRUE(counted->hooks_every_block());
    expect_adds(*counted, 3, 0x5b, 3);
}

// Sends `blocks` blocks through the exchange, each with `word` set to `value`.
void send_blocks(standin::exchange &ex, int blocks, int32_t xfer_block::*word, int32_t value)
{
    xfer_block *block = ex.first();
    for (int n = 0; n < blocks; ++n) {
        block->*word = value;
        store_state(block, QUON_TAG_ROWS);
        xfer_block *other = ex.send(block);
        store_state(block, QUON_STATE_FREE);
        block = other;
    }
}

// standin_loop runs `rows` passes of a three-instruction loop per block; 0 passes
// wrap to 2^32 of them, far past the limit.
void run_away_in_a_learnt_loop()
{
    const uint8_t args[1] = {0};
    const std::vector<uint8_t> loop = unseen_copy(standin_loop);
    {
        auto learning = start(loop.data(), args, 1);
        if (!learning)
            return;
        send_blocks(*learning, 8, &xfer_block::rows, 4096);
    }
    auto learnt = start(loop.data(), args, 1, std::chrono::milliseconds(300));
    if (!learnt || learnt->hooks_every_block())
        return; // the death test then fails: nothing was caught
    send_blocks(*learnt, 1, &xfer_block::rows, 0);
}

// standin_copy copies a buffer's worth from the address in `first`: from buffer 1
// while the engine learns it, then from 1 KB below the end of memory, so that the
// loop, by then a block without the hook, faults in its 257th turn.
void fault_in_a_learnt_loop()
{
    const std::vector<uint8_t> copy = unseen_copy(standin_copy);
    {
        auto learning = start(copy.data(), nullptr, 0);
        if (!learning)
            return;
        send_blocks(*learning, 64, &xfer_block::first, 0x9000);
    }
    auto learnt = start(copy.data(), nullptr, 0);
    if (!learnt || learnt->hooks_every_block())
        return; // the death test then fails: nothing faulted
    send_blocks(*learnt, 1, &xfer_block::first, 0x9c00);
}

// The address is the loop block's start, as the hook on every block would report it.
TEST(StandinHotBlocksDeathTest, AFaultInABlockWithoutTheHookNamesAnAddressInTheImage)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(fault_in_a_learnt_loop(),
                 "quon: program image [^:]+: read from unmapped address 0xa000 at 0x20[0-9a-f][0-9a-f]\n");
}

TEST(StandinHotBlocksDeathTest, TheWatchdogCatchesARunawayInABlockWithoutTheHook)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // (The copy of the image has no name of its own.)
    EXPECT_DEATH(run_away_in_a_learnt_loop(), "quon: program image [^:]+: runaway: a ready buffer was not finished "
                                              "within 300 ms at 0x2[0-9a-f]+\n");
}

} // namespace
