// All seven modules and the stand-in in one process: random operations on random
// planes, module after module in random order, every result compared with the C++
// references and every byte outside the outputs checked unchanged.
//
// The run is bounded by time: IMAGE_OPS_SOAK_SECONDS (default 12) and, when set,
// IMAGE_OPS_SOAK_OPERATIONS; IMAGE_OPS_SOAK_SEED picks the sequence (default 1).
// A long soak: IMAGE_OPS_SOAK_SECONDS=600 ctest -R soak.
#include "module_ops.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <map>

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

} // namespace
