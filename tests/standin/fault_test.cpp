// A faulting image ends the process with the image's name, the cause and an
// address on standard error, instead of leaving the host polling.
#include "exchange_driver.h"
#include "images.h"

#include <gtest/gtest.h>

#include "big_endian.h"

#include <chrono>
#include <cstdio>

using namespace standin_test;

namespace {

// Sends one block and polls it as a module would; the fault ends the process
// before it comes back (the time limit only keeps a broken test from hanging).
void send_and_poll(const void *image, uint8_t mode)
{
    xfer_block *block = quon_start(image, &mode, 1);
    if (!block)
        return;
    store_state(block, QUON_TAG_ROWS);
    quon_send(block);
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (load_state(block) == QUON_STANDIN_BUSY && std::chrono::steady_clock::now() < give_up) {
    }
}

struct fault_case {
    uint8_t mode;
    const char *message;
};

} // namespace

TEST(StandinFaultDeathTest, FaultingImageAbortsWithItsMessage)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const fault_case cases[] = {
        {0, "quon: program image standin_fault: break instruction at 0x2[0-9a-f]+\n"},
        {1, "quon: program image standin_fault: read from unmapped address 0x123456 at 0x2[0-9a-f]+\n"},
        {2, "quon: program image standin_fault: write to unmapped address 0xa000 at 0x2[0-9a-f]+\n"},
        {3, "quon: program image standin_fault: wrote 0x12345 to the control word at 0x2[0-9a-f]+\n"},
        {4, "quon: program image standin_fault: left for its idle loop with a buffer unfinished at 0x2[0-9a-f]+\n"},
        {5, "quon: program image standin_fault: address error on load \\(unaligned or kernel address\\) at 0x2"},
        {6, "quon: program image standin_fault: reserved instruction at 0x2[0-9a-f]+\n"},
    };
    for (const fault_case &c : cases)
        EXPECT_DEATH(send_and_poll(standin_fault, c.mode), c.message) << "mode " << int(c.mode);
}

TEST(StandinFaultDeathTest, ImageWithoutANameIsReportedByAddress)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    std::vector<uint8_t> copy(standin_fault, standin_fault + image_bytes(standin_fault_words));
    EXPECT_DEATH(send_and_poll(copy.data(), 0), "quon: program image 0x[0-9a-f]+: break instruction at 0x2");
}

// The engine does not say where an exception was raised; the stand-in finds the
// break by running the block's work again, and names its own instruction.
TEST(StandinFaultDeathTest, BreakIsReportedAtItsOwnInstruction)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const uint32_t load = big_endian::load32(standin_fault);
    const int code_words = standin_fault_words - QUON_IMAGE_TRAILER_WORDS;
    uint32_t break_at = 0;
    for (int w = 0; w < code_words && break_at == 0; ++w)
        if ((static_cast<uint32_t>(big_endian::load32(standin_fault + 16 + 4 * w)) & 0xfc00003f) == 0x0000000d)
            break_at = load + 4 * uint32_t(w);
    ASSERT_NE(break_at, 0u) << "the test image has no break";
    char message[96];
    std::snprintf(message, sizeof message, "quon: program image standin_fault: break instruction at 0x%x\n", break_at);
    EXPECT_DEATH(send_and_poll(standin_fault, 0), message);
}
