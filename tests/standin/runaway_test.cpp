// An image that never answers (a ready buffer kept, or the stop bit ignored) ends
// the process once the answer limit has passed. The limit is 20 s in the library;
// these tests start the exchange themselves with a short one.
#include "exchange.h"
#include "exchange_driver.h"
#include "images.h"

#include <gtest/gtest.h>

#include <chrono>

using namespace standin_test;

namespace {

constexpr std::chrono::milliseconds short_limit{300};

void run_runaway(uint8_t mode)
{
    standin::checked_image image;
    if (!standin::check_image(standin_fault, image))
        return;
    std::unique_ptr<standin::exchange> ex = standin::exchange::start(image, &mode, 1, false, short_limit);
    if (!ex)
        return;
    xfer_block *block = ex->first();
    store_state(block, QUON_TAG_ROWS);
    ex->send(block);
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (load_state(block) == QUON_STANDIN_BUSY && std::chrono::steady_clock::now() < give_up) {
    }
    ex->stop(); // the image ignoring the stop bit is caught here
}

} // namespace

TEST(StandinRunawayDeathTest, ImageThatNeverAnswersAbortsAfterTheLimit)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(run_runaway(7), "quon: program image standin_fault: runaway: a ready buffer was not finished "
                                 "within 300 ms at 0x2[0-9a-f]+\n");
    EXPECT_DEATH(run_runaway(8), "quon: program image standin_fault: runaway: the stop bit was not answered "
                                 "within 300 ms at 0x2[0-9a-f]+\n");
}
