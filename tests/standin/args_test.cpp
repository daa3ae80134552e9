// The argument record arrives at 0x1000 whole, for every length the library
// accepts, and nothing of an earlier exchange's record is left behind.
#include "exchange_driver.h"
#include "images.h"

#include <gtest/gtest.h>

using namespace standin_test;

TEST(StandinArgs, EveryLengthArrivesAndMemoryIsZeroedBetweenExchanges)
{
    // Longest first: each exchange must see zeros where the previous, longer
    // record lay.
    std::vector<uint8_t> record(QUON_MAX_ARGS_BYTES);
    for (int len = QUON_MAX_ARGS_BYTES; len >= 0; --len) {
        for (int i = 0; i < len; ++i)
            record[i] = static_cast<uint8_t>(len * 7 + i * 13 + 1);
        const exchange_log log = run_exchange(standin_args, len ? record.data() : nullptr, len, 1,
                                              [](int, xfer_block *) { return QUON_TAG_ROWS; });
        ASSERT_TRUE(log.started) << "length " << len;
        ASSERT_EQ(log.returned.size(), 1u);
        const auto &buffer = log.returned[0].buffer;
        ASSERT_EQ(buffer[3] | buffer[2] << 8 | buffer[1] << 16 | buffer[0] << 24, len);
        int wrong = 0;
        for (int i = 0; i < QUON_MAX_ARGS_BYTES; ++i)
            wrong += buffer[8 + i] != (i < len ? record[i] : 0);
        ASSERT_EQ(wrong, 0) << "length " << len;
    }
}

TEST(StandinArgs, LengthsOutsideTheRecordAreRefused)
{
    std::vector<uint8_t> record(QUON_MAX_ARGS_BYTES + 1);
    EXPECT_EQ(quon_start(standin_args, record.data(), QUON_MAX_ARGS_BYTES + 1), nullptr);
    EXPECT_EQ(quon_start(standin_args, record.data(), -1), nullptr);
    EXPECT_EQ(quon_start(standin_args, nullptr, 4), nullptr);
}
