// The fuzz cases of every module, built without the fuzzer: every committed input of
// fuzz/corpus/<module>/ (seeds, what the fuzzers grew, and the inputs of faults they
// found) is replayed, then a fixed batch of pseudo-random inputs, so that the
// guarantees the fuzzers check are kept by every ordinary test run.
#include "fuzz_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <vector>

// Each entry point takes one input as a byte pointer and its length; the cases table below pairs
// each one with the name of its corpus directory, which also names the test instance.
int fuzz_biplex(const uint8_t *, size_t);
int fuzz_fullkern(const uint8_t *, size_t);
int fuzz_edgelift(const uint8_t *, size_t);
int fuzz_hscale(const uint8_t *, size_t);
int fuzz_vscale(const uint8_t *, size_t);
int fuzz_skew(const uint8_t *, size_t);
int fuzz_inkmap(const uint8_t *, size_t);

namespace {

struct fuzz_case {
    const char *module;
    int (*run)(const uint8_t *, size_t);
};

const fuzz_case cases[] = {
    {"biplex", fuzz_biplex}, {"fullkern", fuzz_fullkern}, {"edgelift", fuzz_edgelift}, {"hscale", fuzz_hscale},
    {"vscale", fuzz_vscale}, {"skew", fuzz_skew},         {"inkmap", fuzz_inkmap},
};

// GoogleTest prints a parameter of an unknown type as raw bytes, so this overload makes a failing
// case show just its module name.
void PrintTo(const fuzz_case &c, std::ostream *os)
{
    *os << c.module;
}

std::vector<uint8_t> read_all(const std::filesystem::path &path)
{
    // Binary mode keeps every byte as committed; a file that cannot be opened gives an empty
    // input, which is still replayed.
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class FuzzCorpus : public ::testing::TestWithParam<fuzz_case> {
protected:
    // Set before every test, since the flag is global and shared by every module's entry point.
    void SetUp() override { fuzz::throw_on_failure = true; }

    void replay(const std::vector<uint8_t> &input, const std::string &name)
    {
        // The entry's return value is ignored; only an exception counts, and it becomes a failure
        // naming the input, so the loop goes on and one bad input does not hide the next ones.
        try {
            GetParam().run(input.data(), input.size());
        } catch (const std::exception &e) {
            ADD_FAILURE() << name << ": " << e.what();
        }
    }
};

TEST_P(FuzzCorpus, CommittedInputsHoldEveryGuarantee)
{
    const std::filesystem::path dir = std::filesystem::path(FUZZ_CORPUS_DIR) / GetParam().module;
    ASSERT_TRUE(std::filesystem::is_directory(dir)) << "no corpus for " << GetParam().module;
    std::vector<std::filesystem::path> files;
    for (const auto &entry : std::filesystem::directory_iterator(dir))
        if (entry.is_regular_file())
            files.push_back(entry.path());
    // Directory order is unspecified, so sorting keeps the replay order and the order of reported
    // failures the same from run to run.
    std::sort(files.begin(), files.end());
    EXPECT_FALSE(files.empty());
    for (const auto &file : files)
        replay(read_all(file), file.filename().string());
}

TEST_P(FuzzCorpus, RandomInputsHoldEveryGuarantee)
{
    // A fixed seed gives the same 150 inputs on every run; their lengths cycle from 8 to 127
    // bytes, e.g. input 125 has 8 + 5 = 13 bytes.
    std::mt19937 rng(12345);
    for (int i = 0; i < 150; ++i) {
        std::vector<uint8_t> input(static_cast<size_t>(8 + i % 120));
        for (uint8_t &b : input)
            b = static_cast<uint8_t>(rng());
        replay(input, "random input " + std::to_string(i));
    }
}

INSTANTIATE_TEST_SUITE_P(Modules, FuzzCorpus, ::testing::ValuesIn(cases),
                         [](const ::testing::TestParamInfo<fuzz_case> &info) { return info.param.module; });

} // namespace
