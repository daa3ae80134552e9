// Exchanges of many blocks through quon_start, quon_send and quon_stop, with an
// image that adds a constant to every byte and echoes its block descriptor.
#include "big_endian.h"
#include "exchange_driver.h"
#include "images.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <iterator>
#include <random>
#include <thread>

using namespace standin_test;

namespace {

uint32_t be_word(const uint8_t *p)
{
    return static_cast<uint32_t>(big_endian::load32(p));
}

// What the host sent in block number n: content, tag and words all depend on n.
struct add_workload {
    explicit add_workload(int count, uint32_t seed)
    {
        std::mt19937 random(seed);
        for (int n = 0; n < count; ++n) {
            std::array<uint8_t, QUON_BUFFER_BYTES> b;
            for (auto &byte : b)
                byte = static_cast<uint8_t>(random());
            buffers.push_back(b);
        }
    }
    static int32_t tag(int n) { return 1 + n % 3; }
    static int32_t word(int n, int i) { return (n + 1) * 1000 + i - (i == 3 ? 2 * n : 0); }

    block_filler filler()
    {
        return [this](int n, xfer_block *block) {
            std::memcpy(buffer_of(block), buffers[n].data(), QUON_BUFFER_BYTES);
            block->reserved = word(n, 0);
            block->rows = word(n, 1);
            block->width = word(n, 2);
            block->first = word(n, 3);
            block->pitch = word(n, 4);
            return tag(n);
        };
    }

    // Checks block number n as it came back from an image adding `addend`.
    void expect_returned(int n, const returned_block &r, uint8_t addend) const
    {
        SCOPED_TRACE("block " + std::to_string(n));
        EXPECT_EQ(r.tag, tag(n));
        for (int i = 0; i < 5; ++i)
            EXPECT_EQ(r.words[i], word(n, i)) << "word " << i;
        // The descriptor the image saw: the tag, then the five words.
        EXPECT_EQ(be_word(&r.buffer[0]), static_cast<uint32_t>(tag(n)));
        for (int i = 0; i < 5; ++i)
            EXPECT_EQ(be_word(&r.buffer[4 + 4 * i]), static_cast<uint32_t>(word(n, i))) << "descriptor word " << i;
        int wrong = 0;
        for (int i = 24; i < QUON_BUFFER_BYTES; ++i)
            wrong += r.buffer[i] != static_cast<uint8_t>(buffers[n][i] + addend);
        EXPECT_EQ(wrong, 0) << "bytes differing from source + " << int(addend);
    }

    std::vector<std::array<uint8_t, QUON_BUFFER_BYTES>> buffers;
};

std::array<uint8_t, 4> add_args(uint8_t addend)
{
    return {0, 0, 0, addend};
}

long threads_in_process()
{
    const std::filesystem::directory_iterator tasks("/proc/self/task");
    return static_cast<long>(std::distance(begin(tasks), end(tasks)));
}

} // namespace

TEST(StandinExchange, ManyBlocksComeBackInOrderWithResultsAndWordsIntact)
{
    add_workload work(300, 7);
    const auto args = add_args(0x9d);
    const exchange_log log = run_exchange(standin_add, args.data(), 4, 300, work.filler());
    ASSERT_TRUE(log.started);
    ASSERT_EQ(log.returned.size(), 300u);
    for (int n = 0; n < 300; ++n)
        work.expect_returned(n, log.returned[n], 0x9d);
    EXPECT_TRUE(log.always_other_block);
    EXPECT_TRUE(log.busy_after_send);
    // While the last blocks drained, free blocks were handed on unchanged.
    EXPECT_GT(log.free_blocks_passed, 0);
}

// The coprocessor works inside the host's calls: no thread to wake or to wait for,
// and a block sent comes back, results in place, before quon_send returns. The
// one thread the stand-in adds is the watchdog's, once per process, which sleeps
// until an answer is overdue: a first exchange starts it (and whatever thread a
// sanitizer's runtime adds with it), and the exchange looked at adds none.
TEST(StandinExchange, BlocksAreWorkedOnWithinSendOnTheCallersThread)
{
    const auto args = add_args(3);
    {
        xfer_block *first = quon_start(standin_add, args.data(), 4);
        ASSERT_NE(first, nullptr);
        store_state(first, QUON_TAG_ROWS);
        quon_send(first);
        quon_stop();
    }
    const long threads_before = threads_in_process();
    xfer_block *block = quon_start(standin_add, args.data(), 4);
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(threads_in_process(), threads_before);
    for (int n = 0; n < 6; ++n) {
        SCOPED_TRACE("block " + std::to_string(n));
        std::memset(buffer_of(block), n, QUON_BUFFER_BYTES);
        store_state(block, QUON_TAG_ROWS);
        xfer_block *other = quon_send(block);
        EXPECT_EQ(load_state(block), QUON_TAG_ROWS);
        EXPECT_EQ(buffer_of(block)[QUON_BUFFER_BYTES - 1], n + 3);
        EXPECT_EQ(threads_in_process(), threads_before);
        store_state(block, QUON_STATE_FREE);
        block = other;
    }
    quon_stop();
}

// A host may hand blocks over from two threads at once: the coprocessor then runs
// in one of them at a time, and every block comes back right.
TEST(StandinExchange, SendsFromTwoThreadsAtOnceTakeTurns)
{
    const auto args = add_args(5);
    xfer_block *first = quon_start(standin_add, args.data(), 4);
    ASSERT_NE(first, nullptr);
    xfer_block *second = quon_send(first); // free: nothing sent, the other block back
    std::atomic<int> wrong{0};
    auto drive = [&](xfer_block *block, uint8_t seed) {
        for (int n = 0; n < 200; ++n) {
            const auto value = static_cast<uint8_t>(seed + n);
            std::memset(buffer_of(block), value, QUON_BUFFER_BYTES);
            store_state(block, QUON_TAG_ROWS);
            quon_send(block);
            while (load_state(block) != QUON_TAG_ROWS) {
            }
            if (buffer_of(block)[QUON_BUFFER_BYTES - 1] != static_cast<uint8_t>(value + 5))
                ++wrong;
            store_state(block, QUON_STATE_FREE);
        }
    };
    std::thread one(drive, first, 0), other(drive, second, 100);
    one.join();
    other.join();
    EXPECT_EQ(wrong.load(), 0);
    quon_stop();
}

TEST(StandinExchange, SingleBlockAndConsecutiveExchangesStartAfresh)
{
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        const int count = round == 0 ? 1 : 5 + round;
        const uint8_t addend = static_cast<uint8_t>(round * 50 + 1);
        add_workload work(count, 100 + round);
        const auto args = add_args(addend);
        const exchange_log log = run_exchange(standin_add, args.data(), 4, count, work.filler());
        ASSERT_TRUE(log.started);
        ASSERT_EQ(log.returned.size(), static_cast<size_t>(count));
        for (int n = 0; n < count; ++n)
            work.expect_returned(n, log.returned[n], addend);
    }
}

TEST(StandinExchange, FreeBlockSentUnchangedIsHandedBackUntouched)
{
    const auto args = add_args(1);
    xfer_block *first = quon_start(standin_add, args.data(), 4);
    ASSERT_NE(first, nullptr);
    std::memset(buffer_of(first), 0x5a, QUON_BUFFER_BYTES);
    xfer_block *second = quon_send(first);
    ASSERT_NE(second, first);
    EXPECT_EQ(quon_send(second), first);
    EXPECT_EQ(load_state(first), QUON_STATE_FREE);
    EXPECT_EQ(load_state(second), QUON_STATE_FREE);
    EXPECT_EQ(buffer_of(first)[0], 0x5a);
    EXPECT_EQ(buffer_of(first)[QUON_BUFFER_BYTES - 1], 0x5a);
    // Buffers are 8-byte aligned, below 4 GiB, and apart.
    EXPECT_EQ(first->buffer % 8, 0u);
    EXPECT_EQ(second->buffer % 8, 0u);
    EXPECT_GE(static_cast<int64_t>(second->buffer) - first->buffer, QUON_BUFFER_BYTES);
    quon_stop();
}

TEST(StandinExchange, StartWhileAnExchangeRunsIsRefused)
{
    const auto args = add_args(2);
    xfer_block *first = quon_start(standin_add, args.data(), 4);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(quon_start(standin_add, args.data(), 4), nullptr);
    xfer_block *from_other_thread = first;
    std::thread([&] { from_other_thread = quon_start(standin_args, nullptr, 0); }).join();
    EXPECT_EQ(from_other_thread, nullptr);
    // The running exchange is unharmed.
    std::memset(buffer_of(first), 10, QUON_BUFFER_BYTES);
    store_state(first, QUON_TAG_ROWS);
    quon_send(first);
    while (load_state(first) == QUON_STANDIN_BUSY) {
    }
    EXPECT_EQ(load_state(first), QUON_TAG_ROWS);
    EXPECT_EQ(buffer_of(first)[100], 12);
    quon_stop();
    // And once it has stopped, the next starts.
    EXPECT_NE(quon_start(standin_add, args.data(), 4), nullptr);
    quon_stop();
}

TEST(StandinExchange, StopWithoutBlocksAndStopWithoutExchangeAreHarmless)
{
    quon_stop();
    const auto args = add_args(3);
    ASSERT_NE(quon_start(standin_add, args.data(), 4), nullptr);
    quon_stop();
    quon_stop();
    EXPECT_NE(quon_test(), 0);
}

TEST(StandinExchange, StopWithBlocksOutstandingEnds)
{
    // A host that gives up early stops with both blocks still out.
    const auto args = add_args(4);
    xfer_block *block = quon_start(standin_add, args.data(), 4);
    ASSERT_NE(block, nullptr);
    for (int i = 0; i < 2; ++i) {
        store_state(block, QUON_TAG_ROWS);
        block = quon_send(block);
    }
    quon_stop();
    EXPECT_NE(quon_start(standin_add, args.data(), 4), nullptr);
    quon_stop();
}

TEST(StandinExchange, ImageLoadedAgainAfterAnotherGivesExactResults)
{
    // The engine and its translated code outlive an exchange: the same image runs
    // again on what was translated for it, another image at the same addresses must
    // not run on that, and neither may the first image once it comes back.
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        for (uint8_t addend : {uint8_t(0x11), uint8_t(0xe7)}) {
            add_workload work(4, addend);
            const auto args = add_args(addend);
            const exchange_log log = run_exchange(standin_add, args.data(), 4, 4, work.filler());
            ASSERT_EQ(log.returned.size(), 4u);
            for (int n = 0; n < 4; ++n)
                work.expect_returned(n, log.returned[n], addend);
        }
        const std::array<uint8_t, 3> record = {5, 6, 7};
        const exchange_log other = run_exchange(standin_args, record.data(), 3, 1,
                                                [](int, xfer_block *) { return QUON_TAG_ROWS; });
        ASSERT_EQ(other.returned.size(), 1u);
        EXPECT_EQ(other.returned[0].buffer[3], 3); // the record's length, as the args image reports it
        EXPECT_EQ(other.returned[0].buffer[8], 5);
        EXPECT_EQ(other.returned[0].buffer[10], 7);
    }
}
