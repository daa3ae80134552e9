// A module waiting on a busy block returns once the block's state changes, however
// long that takes (through the spin, the yields and the naps), and reads the state
// word afresh each time.
#include "busy_wait.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace {

constexpr int32_t busy = 0x7fffffff;

} // namespace

TEST(BusyWait, ReturnsOnceTheBlockIsHandedBackAfterAnyDelay)
{
    for (const auto delay : {std::chrono::microseconds(0), std::chrono::microseconds(50),
                             std::chrono::microseconds(20000)}) {
        xfer_block block{};
        quon::store_state(&block, busy);
        std::thread coprocessor([&] {
            std::this_thread::sleep_for(delay);
            quon::store_state(&block, 1);
        });
        quon::wait_while(&block, busy);
        EXPECT_EQ(quon::load_state(&block), 1) << delay.count() << " us";
        coprocessor.join();
    }
}
