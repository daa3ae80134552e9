// Coprocessor faults met by the real modules through the stand-in: each module's own
// exported image is patched in place (its page made writable for the test), so the
// module starts exactly the object it always starts.
//  - An image the access library refuses (bad header, trailer or word count): the
//    entry returns 0 and writes nothing, and the module works again once the image
//    is whole.
//  - An image that faults or runs away: the process ends with the image's name and
//    the address on standard error.
#include "module_ops.h"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>

namespace {

using test_support::LoadedModule;

uint32_t be32(const uint8_t *p)
{
    return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3];
}

// The protection of the mapping that holds `address`, from /proc/self/maps.
int protection_of(const void *address)
{
    std::ifstream maps("/proc/self/maps");
    std::string line;
    const auto a = reinterpret_cast<uintptr_t>(address);
    while (std::getline(maps, line)) {
        std::istringstream in(line);
        uintptr_t lo = 0, hi = 0;
        char dash = 0;
        std::string perms;
        in >> std::hex >> lo >> dash >> hi >> perms;
        if (a >= lo && a < hi)
            return (perms[0] == 'r' ? PROT_READ : 0) | (perms[1] == 'w' ? PROT_WRITE : 0) |
                   (perms[2] == 'x' ? PROT_EXEC : 0);
    }
    return PROT_READ;
}

// Big-endian words written over a module's exported image, put back on destruction.
class ImagePatch {
public:
    ImagePatch(const LoadedModule &module, const std::string &image, size_t word, std::vector<uint32_t> words)
        : at_(module.sym<uint8_t>(image.c_str()) + 4 * word), saved_(at_, at_ + 4 * words.size())
    {
        const long page = sysconf(_SC_PAGESIZE);
        first_page_ = reinterpret_cast<uint8_t *>(reinterpret_cast<uintptr_t>(at_) & ~uintptr_t(page - 1));
        length_ = static_cast<size_t>(at_ + saved_.size() - first_page_);
        protection_ = protection_of(at_);
        if (mprotect(first_page_, length_, protection_ | PROT_WRITE) != 0)
            throw std::runtime_error("cannot make the image writable");
        for (size_t i = 0; i < words.size(); ++i)
            for (int b = 0; b < 4; ++b)
                at_[4 * i + b] = static_cast<uint8_t>(words[i] >> (24 - 8 * b));
    }
    ~ImagePatch()
    {
        std::memcpy(at_, saved_.data(), saved_.size());
        mprotect(first_page_, length_, protection_);
    }

private:
    uint8_t *at_;
    std::vector<uint8_t> saved_;
    uint8_t *first_page_ = nullptr;
    size_t length_ = 0;
    int protection_ = PROT_READ;
};

constexpr size_t header_words = 4;
constexpr uint32_t break_word = 0x0000000d;
constexpr uint32_t branch_to_itself = 0x1000ffff;

class CoprocessorFault : public ::testing::TestWithParam<soak::ModuleEntry> {
protected:
    std::unique_ptr<soak::Operation> operation(uint32_t seed)
    {
        rng.seed(seed);
        auto op = GetParam().make(module, rng);
        EXPECT_TRUE(op->init_ok) << GetParam().name << ": init did not bind the stand-in";
        return op;
    }
    uint32_t code_words(const std::string &image) { return be32(module.sym<uint8_t>(image.c_str()) + 8); }

    LoadedModule module{GetParam().path};
    std::mt19937 rng;
};

TEST_P(CoprocessorFault, RefusedImageLeavesEveryPlaneAsItWas)
{
    struct refusal {
        const char *what;
        size_t word;
        int64_t value; // -1: the code word count plus one
    };
    const refusal refusals[] = {
        {"load address", 0, 0x3000},
        {"code word count", 2, -1},
        {"trailer's break word", 0, 0x0000000c},
    };
    uint32_t seed = 1;
    for (const refusal &r : refusals) {
        SCOPED_TRACE(r.what);
        auto op = operation(seed++);
        const uint32_t n = code_words(op->image);
        const size_t word = r.word == 0 && r.value == 0x0000000c ? header_words + n - 1 : r.word;
        {
            ImagePatch patch(module, op->image, word, {static_cast<uint32_t>(r.value < 0 ? n + 1 : r.value)});
            EXPECT_EQ(op->run(), 0) << op->what;
            EXPECT_TRUE(op->untouched()) << op->what;
        }
        // The stand-in kept nothing of the refused start: the next call runs (its
        // results are the soak's to check).
        auto again = operation(seed++);
        EXPECT_EQ(again->run(), 1) << again->what;
    }
}

TEST_P(CoprocessorFault, FaultingImageEndsTheProcessWithItsNameAndAddress)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    auto op = operation(7);
    ImagePatch patch(module, op->image, header_words, {break_word});
    EXPECT_DEATH(op->run(), "quon: program image " + op->image + ": break instruction at 0x2000\n");
}

INSTANTIATE_TEST_SUITE_P(Modules, CoprocessorFault, ::testing::ValuesIn(soak::modules()),
                         [](const ::testing::TestParamInfo<soak::ModuleEntry> &info) { return info.param.name; });

// A runaway image is caught by the stand-in's watchdog (20 s without an answer), so
// one module stands for all.
TEST(CoprocessorRunaway, ImageThatNeverAnswersEndsTheProcessWithItsNameAndAddress)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    LoadedModule module(EDGELIFT_SO);
    std::mt19937 rng(3);
    soak::EdgeliftOperation op(module, rng);
    ASSERT_TRUE(op.init_ok);
    ImagePatch patch(module, op.image, header_words, {branch_to_itself, 0});
    EXPECT_DEATH(op.run(), "quon: program image edgelift: runaway: a ready buffer was not finished within [0-9]+ s at "
                           "0x200[0-9a-f]\n");
}

} // namespace
