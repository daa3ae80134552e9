// The stand-in tells which engine it runs on and whether guest stores stay on the
// engine's inline path, as `imageops info` shows it.
#include "engine_probe.h"
#include "quon_standin.h"

#include <gtest/gtest.h>

#include <unicorn/unicorn.h>

#include <filesystem>
#include <string>

TEST(StandinEngineReport, NamesTheEngineAndClassifiesItsStorePath)
{
    const standin::engine_report report = standin::probe_engine();
    ASSERT_TRUE(report.opened);
    unsigned major = 0, minor = 0;
    uc_version(&major, &minor);
    EXPECT_EQ(report.major, major);
    EXPECT_EQ(report.minor, minor);
    EXPECT_GT(report.load_ns, 0.0);
    // The engine loaded is the file the build linked (the symbolic link the linker
    // read and the versioned file it names are one file): not another engine of
    // the same name found first at run time.
    ASSERT_FALSE(report.library.empty());
    EXPECT_EQ(std::filesystem::canonical(report.library), std::filesystem::canonical(QUON_ENGINE_LIBRARY))
        << report.library;
    // The build links the engine whose stores stay inline when it has one; the
    // system's engine sends each store down the slow path, tens of times a load.
    EXPECT_EQ(report.stores_inline, QUON_ENGINE_STORES_INLINE != 0)
        << "store " << report.store_ns << " ns, load " << report.load_ns << " ns";
}

TEST(StandinEngineReport, ExportedLineFitsAnyBuffer)
{
    const int length = quon_describe_engine(nullptr, 0);
    ASSERT_GT(length, 0);
    std::string line(static_cast<size_t>(length) + 1, '?');
    EXPECT_EQ(quon_describe_engine(line.data(), length + 1), length);
    line.resize(static_cast<size_t>(length));
    EXPECT_EQ(line.rfind("unicorn " + std::to_string(UC_API_MAJOR) + ".", 0), 0u) << line;
    EXPECT_NE(line.find("store path"), std::string::npos) << line;
    EXPECT_NE(line.find(standin::probe_engine().library), std::string::npos) << line;
    char small[8];
    std::fill(std::begin(small), std::end(small), 'x');
    EXPECT_EQ(quon_describe_engine(small, 5), length);
    EXPECT_EQ(std::string(small), line.substr(0, 4)); // cut, and ended with its zero
}
