// The counters report what the image executed in the last counted exchange.
#include "exchange_driver.h"
#include "images.h"

#include <gtest/gtest.h>

using namespace standin_test;

namespace {

struct counts {
    uint64_t instructions = 0;
    uint64_t stores = 0;
};

// One exchange of one block whose loop makes `passes` passes.
counts run_loop(int passes)
{
    const exchange_log log = run_exchange(standin_loop, nullptr, 0, 1, [passes](int, xfer_block *block) {
        block->rows = passes;
        return QUON_TAG_ROWS;
    });
    EXPECT_EQ(log.returned.size(), 1u);
    counts c;
    quon_read_counters(&c.instructions, &c.stores);
    return c;
}

} // namespace

TEST(StandinCounters, LoopOfKnownLengthIsCountedExactlyPerExchange)
{
    quon_set_counting(1);
    const counts short_run = run_loop(10);
    const counts long_run = run_loop(1010);
    const counts short_again = run_loop(10);
    quon_set_counting(0);

    // Three instructions and one store per pass; everything else is the same.
    EXPECT_EQ(long_run.instructions - short_run.instructions, 3000u);
    EXPECT_EQ(long_run.stores - short_run.stores, 1000u);
    // Each exchange is counted on its own, and the same work counts the same.
    EXPECT_EQ(short_again.instructions, short_run.instructions);
    EXPECT_EQ(short_again.stores, short_run.stores);
    EXPECT_GT(short_run.stores, 10u); // the loop's stores and the control word's

    // An exchange run without counting leaves the last figures as they were.
    const counts uncounted = run_loop(5000);
    EXPECT_EQ(uncounted.instructions, short_run.instructions);
}

TEST(StandinCounters, EngineTimeIsThatOfTheLastExchangeCountedOrNot)
{
    quon_set_counting(0);
    run_loop(10);
    const uint64_t short_time = quon_read_engine_time();
    run_loop(1000000);
    const uint64_t long_time = quon_read_engine_time();
    EXPECT_GT(short_time, 0u);
    // A million passes take the coprocessor's thread far longer than ten.
    EXPECT_GT(long_time, short_time);
    run_loop(10);
    EXPECT_LT(quon_read_engine_time(), long_time);
}
