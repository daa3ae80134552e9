/*
 * Drives the recording double straight through its static C-callable entries, as a module would,
 * with no module loaded. Each test builds one RecordingDouble, runs start, send and stop calls
 * against it, and then reads back what it recorded: start records, snapshots of sent blocks, the
 * protocol text, reported misuse, and where the buffers sit against guard pages.
 */
#include "block_state.h"
#include "recording_double.h"

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

using namespace test_support;
using namespace std::chrono_literals;

namespace {

uint8_t read_byte(const uint8_t *p)
{
    // The volatile read keeps the load from being dropped, so the death test below really touches
    // the byte past the buffer.
    return *static_cast<const volatile uint8_t *>(p);
}

// Sends one tagged block the way a module's fill side does.
xfer_block *send_rows(xfer_block *b, int32_t tag, int32_t rows, uint8_t first_byte)
{
    b->rows = rows;
    b->width = 64;
    quon::buffer_of(b)[0] = first_byte;
    // The state is stored last because storing the tag is what hands the block over; the double
    // snapshots the words and buffer as they stand at the send.
    quon::store_state(b, tag);
    return RecordingDouble::send_fn(b);
}

} // namespace

TEST(RecordingDouble, RecordsAnExchangeAndRunsTheModel)
{
    RecordingDouble quon;
    // With rows 5 the model leaves 10 in byte 0 of the live buffer, while the snapshot keeps the
    // 0x11 written before the send.
    quon.set_model([](const SentBlock &sent, uint8_t *buffer) { buffer[0] = static_cast<uint8_t>(sent.rows * 2); });
    const uint8_t args[3] = {9, 8, 7};
    const int image = 0;

    xfer_block *b0 = RecordingDouble::start_fn(&image, args, 3);
    ASSERT_EQ(b0, quon.block(0));
    EXPECT_EQ(quon::load_state(b0), 0);
    xfer_block *b1 = send_rows(b0, 1, 5, 0x11);
    EXPECT_EQ(b1, quon.block(1));
    EXPECT_EQ(quon::load_state(b0), 1); // handed back at once with its tag
    EXPECT_EQ(quon.buffer(0)[0], 10);
    // b1 was never tagged, so it is free; passing it on returns the other block, b0, and is
    // recorded as send0.
    EXPECT_EQ(RecordingDouble::send_fn(b1), b0); // a free block is passed on
    RecordingDouble::stop_fn();

    ASSERT_EQ(quon.starts().size(), 1u);
    EXPECT_EQ(quon.starts()[0].image, &image);
    EXPECT_EQ(quon.starts()[0].args, (std::vector<uint8_t>{9, 8, 7}));
    ASSERT_EQ(quon.sent().size(), 1u);
    const SentBlock &s = quon.sent()[0];
    EXPECT_EQ(s.tag, 1);
    EXPECT_EQ(s.rows, 5);
    EXPECT_EQ(s.width, 64);
    // send_rows never writes first, so it keeps the poison value set at quon_start.
    EXPECT_EQ(s.first, RecordingDouble::kPoison);
    EXPECT_EQ(s.buffer[0], 0x11); // the snapshot is taken before the model runs
    EXPECT_EQ(s.buffer[1], 0xcd);
    EXPECT_EQ(quon.protocol(), "start send1 send0 stop");
    EXPECT_TRUE(quon.errors().empty());
    EXPECT_TRUE(quon.buffers_fenced());
}

TEST(RecordingDouble, BusyBlocksComeBackInOrderAfterTheHold)
{
    RecordingDouble quon;
    // During the 20 ms hold the tagged block reads kBusyState on the caller's side, not its tag.
    quon.set_busy(20ms);
    std::vector<int> order;
    quon.set_model([&](const SentBlock &sent, uint8_t *) { order.push_back(sent.rows); });

    xfer_block *b0 = RecordingDouble::start_fn(nullptr, nullptr, 0);
    xfer_block *b1 = send_rows(b0, 2, 1, 0);
    EXPECT_EQ(quon::load_state(b0), RecordingDouble::kBusyState);
    xfer_block *again = send_rows(b1, 3, 2, 0);
    EXPECT_EQ(again, b0);
    int polls = 0;
    // Spins until the later block's tag appears; blocks come back in the order sent, so b0 must
    // already hold 2.
    while (quon::load_state(b1) != 3)
        ++polls;
    EXPECT_EQ(quon::load_state(b0), 2); // the earlier block is back before the later one
    // At least one poll shows the tag did not come back at once on the caller's thread.
    EXPECT_GT(polls, 0);
    RecordingDouble::stop_fn();
    EXPECT_EQ(order, (std::vector<int>{1, 2}));
    EXPECT_TRUE(quon.errors().empty());
}

TEST(RecordingDouble, FailsTheChosenStart)
{
    RecordingDouble quon;
    // The index counts every start, failed ones included: start 0 succeeds, 1 fails, 2 succeeds,
    // and fail_start(true) makes start 3 fail too; all four are recorded.
    quon.fail_start_at(1);
    EXPECT_NE(RecordingDouble::start_fn(nullptr, nullptr, 0), nullptr);
    RecordingDouble::stop_fn();
    EXPECT_EQ(RecordingDouble::start_fn(nullptr, nullptr, 0), nullptr);
    EXPECT_NE(RecordingDouble::start_fn(nullptr, nullptr, 0), nullptr);
    RecordingDouble::stop_fn();
    quon.fail_start(true);
    EXPECT_EQ(RecordingDouble::start_fn(nullptr, nullptr, 0), nullptr);
    EXPECT_EQ(quon.starts().size(), 4u);
    EXPECT_EQ(quon.stop_count(), 2);
}

TEST(RecordingDouble, ReportsMisuse)
{
    RecordingDouble quon;
    xfer_block stray{};
    EXPECT_NONFATAL_FAILURE(RecordingDouble::send_fn(&stray), "did not hand out");
    EXPECT_NONFATAL_FAILURE(RecordingDouble::stop_fn(), "without a running exchange");
    xfer_block *b0 = RecordingDouble::start_fn(nullptr, nullptr, 0);
    // Changing reserved from what quon_start left there is reported at the next send.
    b0->reserved = 0;
    EXPECT_NONFATAL_FAILURE(send_rows(b0, 1, 1, 0), "reserved");
    EXPECT_NONFATAL_FAILURE(RecordingDouble::start_fn(nullptr, nullptr, 0), "while an exchange is running");
    EXPECT_EQ(quon.errors().size(), 4u);
}

TEST(RecordingDouble, BuffersLieBelow4GiBAndEndAgainstAGuardPage)
{
    // The threadsafe style re-runs the test binary for the death test, since the double may own a
    // worker thread.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    RecordingDouble quon;
    for (int i = 0; i < 2; ++i) {
        const xfer_block *b = quon.block(i);
        // The block address shifted right by 32 must be zero, and the buffer word holds the buffer
        // address directly.
        EXPECT_EQ(reinterpret_cast<uintptr_t>(b) >> 32, 0u);
        EXPECT_EQ(b->buffer % 8, 0u);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(quon.buffer(i)), b->buffer);
        // The first byte after the 2048-byte buffer lies on an inaccessible page, so reading it
        // must kill the process.
        EXPECT_DEATH(read_byte(quon.buffer(i) + QUON_BUFFER_BYTES), "");
    }
    // Flipped, not set: a fixed value would match the fence's own byte at one
    // address in 256.
    quon.buffer(1)[-1] ^= 1;
    EXPECT_FALSE(quon.buffers_fenced());
}
