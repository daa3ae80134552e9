// The fiber the coprocessor runs on: turns taken strictly in order on one thread,
// a stack of its own deep enough for real work, and dropping an unfinished one.
#include "fiber.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>

namespace {

struct turns {
    standin::fiber *self = nullptr;
    std::string log;
    std::thread::id body_thread;
};

void three_turns(void *arg)
{
    auto &t = *static_cast<turns *>(arg);
    t.body_thread = std::this_thread::get_id();
    for (char c : {'a', 'b', 'c'}) {
        t.log += c;
        t.self->suspend();
    }
    t.log += 'd';
}

// Fills a good part of the stack and returns something that depends on all of it.
int deep(int depth)
{
    volatile char frame[4096];
    frame[0] = static_cast<char>(depth);
    frame[sizeof frame - 1] = 1;
    return depth == 0 ? frame[0] : deep(depth - 1) + frame[sizeof frame - 1];
}

void deep_work(void *arg)
{
    *static_cast<int *>(arg) = deep(100);
}

} // namespace

TEST(StandinFiber, TurnsAlternateOnTheResumingThreadUntilTheBodyEnds)
{
    turns t;
    auto f = standin::fiber::create(&three_turns, &t);
    ASSERT_NE(f, nullptr);
    t.self = f.get();
    EXPECT_EQ(t.log, "");
    std::string seen;
    while (!f->finished()) {
        f->resume();
        seen += t.log.back();
        seen += '.';
    }
    EXPECT_EQ(seen, "a.b.c.d.");
    EXPECT_EQ(t.body_thread, std::this_thread::get_id());
}

TEST(StandinFiber, BodyHasAStackOfItsOwnForDeepCalls)
{
    int result = 0;
    auto f = standin::fiber::create(&deep_work, &result);
    ASSERT_NE(f, nullptr);
    f->resume();
    EXPECT_TRUE(f->finished());
    EXPECT_EQ(result, 100);
}

TEST(StandinFiber, UnfinishedFiberIsDroppedWithoutRunningAgain)
{
    turns t;
    {
        auto f = standin::fiber::create(&three_turns, &t);
        ASSERT_NE(f, nullptr);
        t.self = f.get();
        f->resume();
    }
    EXPECT_EQ(t.log, "a");
}
