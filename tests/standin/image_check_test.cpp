// quon_start refuses malformed images: header, code word count, trailer, and the
// size of an exported image object.
#include "big_endian.h"
#include "exchange_driver.h"
#include "images.h"

#include <gtest/gtest.h>

#include <cstring>

using namespace standin_test;

// A well-formed image of five code words (a nop, then the trailer), exported with
// its exact size, and the same words in an exported object one word too long.
#define TINY_IMAGE                                                                                           \
    0x00, 0x00, 0x20, 0x00, 0x00, 0x00, 0x20, 0x00, 0x00, 0x00, 0x00, 0x05, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, \
        0x00, 0x00, 0x10, 0x00, 0xff, 0xff, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,   \
        0x0d
extern "C" __attribute__((visibility("default"))) const unsigned char standin_tiny[36] = {TINY_IMAGE};
extern "C" __attribute__((visibility("default"))) const unsigned char standin_tiny_oversized[40] = {TINY_IMAGE};

TEST(StandinImageCheck, ExportedObjectMustHoldExactlyTheStatedWords)
{
    ASSERT_NE(quon_start(standin_tiny, nullptr, 0), nullptr);
    quon_stop();
    EXPECT_EQ(quon_start(standin_tiny_oversized, nullptr, 0), nullptr);
    // A packed image is exactly its stated size.
    ASSERT_NE(quon_start(standin_loop, nullptr, 0), nullptr);
    quon_stop();
}

struct malformation {
    const char *what;
    int offset; // byte offset of the word to change; -1: from the trailer's start
    uint32_t value;
};

TEST(StandinImageCheck, MalformedCopiesAreRefusedAndTheIntactCopyRuns)
{
    const int bytes = image_bytes(standin_add_words);
    const int trailer = 16 + 4 * (standin_add_words - 4);
    const malformation cases[] = {
        {"load address", 0, 0x2004},
        {"entry", 4, 0x2100},
        {"fourth header word", 12, 1},
        {"no program word", 8, 4},
        {"no code words", 8, 0},
        {"more words than memory holds", 8, 0x1801},
        {"huge count", 8, 0x80000000},
        {"idle loop word", trailer, 0x1000fffe},
        {"second trailer word", trailer + 4, 1},
        {"third trailer word", trailer + 8, 0x0000000d},
        {"break word", trailer + 12, 0},
        {"count pointing past the trailer", 8, standin_add_words - 1},
    };
    for (const malformation &m : cases) {
        std::vector<uint8_t> copy(standin_add, standin_add + bytes);
        big_endian::store32(copy.data() + m.offset, m.value);
        EXPECT_EQ(quon_start(copy.data(), nullptr, 0), nullptr) << m.what;
        quon_stop();
    }
    EXPECT_EQ(quon_start(nullptr, nullptr, 0), nullptr);

    // An intact copy in plain memory (no object size to check) runs.
    std::vector<uint8_t> copy(standin_add, standin_add + bytes);
    const uint8_t args[4] = {0, 0, 0, 1};
    const exchange_log log = run_exchange(copy.data(), args, 4, 2, [](int, xfer_block *block) {
        std::memset(buffer_of(block), 41, QUON_BUFFER_BYTES);
        return QUON_TAG_ROWS;
    });
    ASSERT_EQ(log.returned.size(), 2u);
    EXPECT_EQ(log.returned[1].buffer[100], 42);
}
