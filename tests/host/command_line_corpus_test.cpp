// The command line's fuzz corpus replayed: every committed input still gives a
// job whose plans hold or a one-line error.
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <iterator>
#include <string>

int fuzz_command_line(const uint8_t *data, size_t size);

TEST(CommandLineCorpus, EveryInputGivesAJobOrAOneLineError)
{
    int inputs = 0;
    for (const auto &entry : std::filesystem::directory_iterator(std::string(FUZZ_CORPUS_DIR) + "/command_line")) {
        std::ifstream in(entry.path(), std::ios::binary);
        std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        fuzz_command_line(reinterpret_cast<const uint8_t *>(bytes.data()), bytes.size());
        ++inputs;
    }
    EXPECT_GT(inputs, 0);
}
