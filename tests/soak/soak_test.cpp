// All seven modules and the stand-in in one process: random operations on random
// planes, module after module in random order, every result compared with the C++
// references and every byte outside the outputs checked unchanged.
//
// The run is bounded by time: IMAGE_OPS_SOAK_SECONDS (default 12) and, when set,
// IMAGE_OPS_SOAK_OPERATIONS; IMAGE_OPS_SOAK_SEED picks the sequence (default 1).
// A long soak: IMAGE_OPS_SOAK_SECONDS=600 ctest -R soak.
//
// The two-thread mode runs for a third of that budget: two threads call the same
// module at once, each with the same parameters on planes of its own, and every call
// either completes exactly or returns 0 (init: null) with nothing written.
#include "module_ops.h"

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cstdlib>
#include <map>
#include <thread>

namespace {

long env_number(const char *name, long fallback)
{
    const char *text = std::getenv(name);
    return text && *text ? std::strtol(text, nullptr, 10) : fallback;
}

TEST(Soak, RandomOperationsOfEveryModuleMatchTheReferences)
{
    const auto budget = std::chrono::seconds(env_number("IMAGE_OPS_SOAK_SECONDS", 12));
    const long most = env_number("IMAGE_OPS_SOAK_OPERATIONS", 0);
    const auto seed = static_cast<uint32_t>(env_number("IMAGE_OPS_SOAK_SEED", 1));
    std::mt19937 rng(seed);

    std::vector<std::unique_ptr<test_support::LoadedModule>> loaded;
    for (const auto &m : soak::modules())
        loaded.push_back(std::make_unique<test_support::LoadedModule>(m.path));

    std::map<std::string, int> done;
    const auto end = std::chrono::steady_clock::now() + budget;
    long operations = 0;
    int failures = 0;
    while (std::chrono::steady_clock::now() < end && (most == 0 || operations < most) && failures < 5) {
        const size_t which = std::uniform_int_distribution<size_t>(0, loaded.size() - 1)(rng);
        auto op = soak::modules()[which].make(*loaded[which], rng);
        ++operations;
        if (!op->init_ok) {
            ADD_FAILURE() << "operation " << operations << ", " << op->what << ": init did not bind the stand-in";
            ++failures;
            continue;
        }
        const int rc = op->run();
        const std::string diff = rc == 1 ? op->mismatch() : "the entry returned " + std::to_string(rc);
        if (!diff.empty()) {
            ADD_FAILURE() << "operation " << operations << " (seed " << seed << "), " << op->what << ": " << diff;
            ++failures;
        }
        ++done[soak::modules()[which].name];
    }
    std::string summary;
    for (const auto &[name, count] : done)
        summary += " " + name + " " + std::to_string(count);
    std::printf("soak: %ld operations in one process, seed %u:%s\n", operations, seed, summary.c_str());
    EXPECT_EQ(done.size(), loaded.size()) << "not every module ran; give the soak more time";
}

// What one thread's call came to: completed exactly, refused cleanly, or a fault.
struct ThreadCall {
    enum { completed, refused, fault } outcome = fault;
    std::string diff;
};

// The operation is handed back to the caller, not destroyed here: a module keeps what
// init was given (inkmap the cube's address), and the other thread's init may have given
// it this call's, so nothing either thread passed may go before both have returned.
ThreadCall call_once(const soak::ModuleEntry &module, const test_support::LoadedModule &loaded, uint32_t seed,
                     std::unique_ptr<soak::Operation> &kept)
{
    std::mt19937 rng(seed);
    kept = module.make(loaded, rng);
    soak::Operation *const op = kept.get();
    if (!op->init_ok)
        return {ThreadCall::refused, ""};
    const int rc = op->run();
    if (rc == 0)
        return op->untouched() ? ThreadCall{ThreadCall::refused, ""}
                               : ThreadCall{ThreadCall::fault, "refused, but wrote: " + op->what};
    const std::string diff = rc == 1 ? op->mismatch() : "the entry returned " + std::to_string(rc);
    return diff.empty() ? ThreadCall{ThreadCall::completed, ""} : ThreadCall{ThreadCall::fault, op->what + ": " + diff};
}

TEST(Soak, TwoThreadsInOneModuleCompleteOrAreRefusedCleanly)
{
    const auto budget = std::chrono::seconds(env_number("IMAGE_OPS_SOAK_SECONDS", 12)) / 3;
    const auto seed = static_cast<uint32_t>(env_number("IMAGE_OPS_SOAK_SEED", 1));
    std::mt19937 rng(seed);

    std::vector<std::unique_ptr<test_support::LoadedModule>> loaded;
    for (const auto &m : soak::modules())
        loaded.push_back(std::make_unique<test_support::LoadedModule>(m.path));

    std::map<std::string, std::array<int, 2>> tally; // completed, refused
    const auto end = std::chrono::steady_clock::now() + budget;
    int failures = 0;
    for (long round = 0; std::chrono::steady_clock::now() < end && failures < 5; ++round) {
        const size_t which = static_cast<size_t>(round) % loaded.size();
        const auto &module = soak::modules()[which];
        const uint32_t call_seed = static_cast<uint32_t>(rng());
        std::array<ThreadCall, 2> calls;
        std::array<std::unique_ptr<soak::Operation>, 2> kept;
        std::thread other([&] { calls[1] = call_once(module, *loaded[which], call_seed, kept[1]); });
        calls[0] = call_once(module, *loaded[which], call_seed, kept[0]);
        other.join();
        for (const ThreadCall &c : calls) {
            if (c.outcome == ThreadCall::fault) {
                ADD_FAILURE() << module.name << ", round " << round << " (seed " << seed << "): " << c.diff;
                ++failures;
            } else {
                ++tally[module.name][c.outcome == ThreadCall::completed ? 0 : 1];
            }
        }
    }
    std::string summary;
    for (const auto &[name, counts] : tally)
        summary += " " + name + " " + std::to_string(counts[0]) + "/" + std::to_string(counts[1]);
    std::printf("soak, two threads per module (completed/refused):%s\n", summary.c_str());
    for (const auto &[name, counts] : tally)
        EXPECT_GT(counts[0], 0) << name << ": no call completed";
}

} // namespace
