// A process that forks while another of its threads runs exchanges: the child
// must find the stand-in usable (no lock left held by a thread it does not have)
// and the parent's exchanges must go on undisturbed.
#include "exchange_driver.h"
#include "images.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>

using namespace standin_test;

namespace {

#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
// The sanitizers' runtimes do not support a child of a threaded process that goes
// on working (under AddressSanitizer the child's first allocation was seen to wait
// for ever on a lock of the sanitizer's allocator that a parent thread held at the
// fork, inside the engine's translator). There the fork is still made during
// exchanges and the parent's exchanges still checked.
constexpr bool child_runs_exchange = false;
#else
constexpr bool child_runs_exchange = true;
#endif

constexpr uint8_t addend = 3;

// One exchange of a few blocks through the add image; true when every byte came
// back as sent plus the addend.
bool exchange_adds_correctly()
{
    const uint8_t args[4] = {0, 0, 0, addend};
    const int count = 4;
    const exchange_log log = run_exchange(standin_add, args, 4, count, [](int n, xfer_block *block) {
        std::memset(buffer_of(block), n, QUON_BUFFER_BYTES);
        return QUON_TAG_ROWS;
    });
    if (!log.started || log.returned.size() != size_t(count))
        return false;
    for (int n = 0; n < count; ++n)
        for (int i = 24; i < QUON_BUFFER_BYTES; ++i)
            if (log.returned[n].buffer[i] != uint8_t(n + addend))
                return false;
    return true;
}

// Waits for the child for up to `limit`; a child still running then is killed and
// counts as hung.
int child_exit_status(pid_t child, std::chrono::seconds limit)
{
    const auto give_up = std::chrono::steady_clock::now() + limit;
    int status = 0;
    while (waitpid(child, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > give_up) {
            kill(child, SIGKILL);
            waitpid(child, &status, 0);
            return -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

} // namespace

TEST(StandinFork, ChildForkedDuringExchangesRunsItsOwn)
{
    std::atomic<bool> done{false};
    std::atomic<int> failures{0};
    std::atomic<int> exchanges{0};
    std::thread busy([&] {
        while (!done.load()) {
            if (!exchange_adds_correctly())
                ++failures;
            ++exchanges;
        }
    });

    for (int round = 0; round < 20; ++round) {
        SCOPED_TRACE("fork " + std::to_string(round));
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0)
            _exit(!child_runs_exchange || exchange_adds_correctly() ? 0 : 1);
        EXPECT_EQ(child_exit_status(child, std::chrono::seconds(20)), 0) << "child failed or hung";
    }
    done = true;
    busy.join();
    EXPECT_EQ(failures.load(), 0);
    EXPECT_GT(exchanges.load(), 0);
}
