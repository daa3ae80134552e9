// Several emulated coprocessors: the same bytes for any number of workers, a
// worker that dies is a failure with nothing written, many files at once, and
// signals the user ignores stay ignored.
#include "image_file.h"
#include "operations.h"
#include "test_files.h"
#include "tool_run.h"

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <thread>
#include <unistd.h>

using namespace imageops;
using test::coprocessor_ready;
using test::run_tool;
using test::ScratchDir;
using test::ToolRun;

namespace {

bool all_modules_ready()
{
    return coprocessor_ready({"biplex", "fullkern", "edgelift", "hscale", "vscale", "skew", "inkmap"});
}

// The pids of the children of pid, from /proc.
std::vector<pid_t> children_of(pid_t pid)
{
    std::vector<pid_t> out;
    // On Linux, /proc/<pid>/task/<tid>/children lists the processes that thread started. Using the
    // main thread, whose tid is the pid, finds the tool's workers.
    std::ifstream in("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/children");
    for (pid_t child; in >> child;)
        out.push_back(child);
    return out;
}

// Starts the tool on arguments without a shell, under nohup when asked (which
// sets SIGHUP to be ignored and runs the tool in its own process); the caller
// waits for it.
pid_t start_tool(std::vector<std::string> arguments, bool under_nohup)
{
    pid_t pid = fork();
    if (pid == 0) {
        // Not a terminal: nohup then leaves the output where it is (no nohup.out).
        int null = open("/dev/null", O_WRONLY);
        dup2(null, STDOUT_FILENO);
        dup2(null, STDERR_FILENO);
        std::vector<char *> argv;
        if (under_nohup)
            argv.push_back(const_cast<char *>("nohup"));
        argv.push_back(const_cast<char *>(IMAGEOPS_TOOL));
        for (auto &a : arguments)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        // execvp searches PATH, so "nohup" is found there, and nohup then runs the tool in the
        // same process.
        execvp(argv[0], argv.data());
        // The child reaches this only if exec failed. _exit skips the test framework's exit
        // handlers, which were copied from the parent, and 127 is the usual not-found status.
        _exit(127);
    }
    return pid;
}

int wait_for(pid_t pid)
{
    int status = 0;
    // The raw wait status is returned for the caller to decode with the W* macros.
    waitpid(pid, &status, 0);
    return status;
}

} // namespace

TEST(Workers, EveryOperationGivesTheSameBytesForAnyNumberOfWorkers)
{
    if (!all_modules_ready())
        GTEST_SKIP() << "a module or the coprocessor is not available";
    ScratchDir dir;
    // A crop of the photograph three bands tall (the last one short), and the
    // same with a made-up alpha channel, so that the transparent path runs on the
    // workers too.
    Image cat = read_image(test::sample("chelsea.png"));
    // Two full bands plus nine rows, so the last band is short.
    Image rgb = make_image(240, 2 * band_rows + 9, Colour::rgb, false);
    Image rgba = make_image(rgb.width, rgb.height, Colour::rgb, true);
    for (int y = 0; y < rgb.height; ++y)
        for (int x = 0; x < rgb.width; ++x) {
            // The crop starts 150 pixels across and 50 down in the photograph.
            std::copy_n(cat.row(y + 50) + (x + 150) * 3, 3, rgb.row(y) + x * 3);
            std::copy_n(rgb.row(y) + x * 3, 3, rgba.row(y) + x * 4);
            // Alpha runs from 5 to 255 and is never zero, so every pixel keeps some colour.
            rgba.row(y)[x * 4 + 3] = static_cast<uint8_t>((x * 7 + y) % 251 + 5);
        }
    write_image(dir.file("rgb.png"), rgb);
    write_image(dir.file("rgba.png"), rgba);
    struct Case {
        std::string input, arguments, output;
    } cases[] = {
        {dir.file("rgb.png"), "blur --sigma 2", "png"},
        {dir.file("rgba.png"), "blur --sigma 5", "png"},
        {dir.file("rgb.png"), "convolve --preset emboss --offset 128", "png"},
        {dir.file("rgb.png"), "sharpen --sigma 1.5 --amount 150 --threshold 2", "png"},
        {dir.file("rgba.png"), "resize --scale 0.37", "png"},
        {dir.file("rgb.png"), "resize --width 400 --filter mitchell", "png"},
        {dir.file("rgb.png"), "shear --angle 20 --background '#102030'", "png"},
        {dir.file("rgba.png"), "rotate --angle 12", "png"},
        {dir.file("rgb.png"), "cmyk --profile " + test::printer_profile(), "tif"},
        {dir.file("rgba.png"), "cmyk --profile " + test::printer_profile(), "tif"},
    };
    // n gives every run its own output file.
    int n = 0;
    for (const auto &c : cases) {
        std::string command = c.arguments.substr(0, c.arguments.find(' '));
        // The options keep their leading space, so they append straight after the output path.
        std::string options = c.arguments.substr(c.arguments.find(' '));
        std::string first;
        // The one-worker output is the reference that the three-worker output must match byte for
        // byte.
        for (int jobs : {1, 3}) {
            std::string out = dir.file(std::to_string(n++) + "." + c.output);
            ToolRun run = run_tool(command + " " + c.input + " " + out + options + " --quiet --jobs " +
                                   std::to_string(jobs));
            ASSERT_EQ(run.status, 0) << c.arguments << "\n" << run.output;
            std::string bytes = test::read_bytes(out);
            if (jobs == 1)
                first = bytes;
            else
                EXPECT_TRUE(bytes == first) << c.arguments << ": --jobs " << jobs << " differs from --jobs 1";
        }
    }
}

TEST(Workers, AWorkerThatDiesIsAFailureWithNothingWritten)
{
    if (!all_modules_ready())
        GTEST_SKIP() << "a module or the coprocessor is not available";
    ScratchDir dir;
    std::string out = dir.file("out.png");
    // Long enough that its workers are still there to be killed.
    pid_t tool = start_tool({"rotate", test::sample("chelsea.png"), out, "--angle", "7", "--jobs", "2", "--quiet"},
                            false);
    pid_t victim = 0;
    // Polls up to 2000 times with 1 ms sleeps for the tool's first child.
    for (int tries = 0; tries < 2000 && victim == 0; ++tries) {
        auto children = children_of(tool);
        if (!children.empty())
            victim = children.front();
        else
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    if (victim == 0) {
        wait_for(tool);
        GTEST_SKIP() << "the job ended before a worker could be seen";
    }
    // Kills the first child found.
    kill(victim, SIGKILL);
    int status = wait_for(tool);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 1);
    // The scratch directory held only the output path, so it must be empty.
    EXPECT_EQ(dir.entries(), 0u) << "no output, no temporary file";
}

TEST(Workers, ManyFilesGoToAFolderAndAFailingFileLeavesTheOthersDone)
{
    if (!all_modules_ready())
        GTEST_SKIP() << "a module or the coprocessor is not available";
    ScratchDir dir;
    std::filesystem::create_directory(dir.file("in"));
    std::filesystem::copy_file(test::sample("chelsea.png"), dir.file("in/cat.png"));
    std::filesystem::copy_file(test::sample("rocket.jpg"), dir.file("in/rocket.jpg"));
    // A text file with a picture's name, which the tool must reject by its content.
    test::write_bytes(dir.file("in/broken.png"), "not a picture\n");
    // A single-file run gives the reference bytes for cat.png.
    ToolRun single = run_tool("blur " + dir.file("in/cat.png") + " " + dir.file("single.png") + " --sigma 2 -q");
    ASSERT_EQ(single.status, 0) << single.output;
    for (int jobs : {1, 2}) {
        std::string out = dir.file("out" + std::to_string(jobs));
        ToolRun run = run_tool("blur " + dir.file("in/cat.png") + " " + dir.file("in/broken.png") + " " +
                               dir.file("in/rocket.jpg") + " --out-dir " + out + " --format png --sigma 2 -q --jobs " +
                               std::to_string(jobs));
        // Status 1 when one file fails. With -q the only output is the one error line for that
        // file.
        EXPECT_EQ(run.status, 1) << run.output;
        EXPECT_EQ(run.output, "imageops: " + dir.file("in/broken.png") +
                                  ": unsupported file format (expected PNG, JPEG, TIFF, PNM, WebP, GIF or BMP)\n");
        EXPECT_TRUE(test::read_bytes(out + "/cat.png") == test::read_bytes(dir.file("single.png")));
        // --format png turns the JPEG into rocket.png at its original width.
        EXPECT_EQ(read_image(out + "/rocket.png").width, read_image(dir.file("in/rocket.jpg")).width);
        EXPECT_FALSE(std::filesystem::exists(out + "/broken.png"));
    }
    // The same input twice would write o/cat.png twice. This is refused with status 2, unlike the
    // status 1 of a file that fails on its own.
    ToolRun clash = run_tool("blur " + dir.file("in/cat.png") + " " + dir.file("in/cat.png") + " --out-dir " +
                             dir.file("o") + " --sigma 2");
    EXPECT_EQ(clash.status, 2) << clash.output;
}

TEST(Signals, AHangupTheUserIgnoresLeavesTheRunGoing)
{
    if (!all_modules_ready())
        GTEST_SKIP() << "a module or the coprocessor is not available";
    ScratchDir dir;
    std::string out = dir.file("out.png");
    for (bool ignored : {true, false}) {
        pid_t tool = start_tool({"rotate", test::sample("chelsea.png"), out, "--angle", "7", "--jobs", "1", "-q"},
                                ignored);
        // The delay gives nohup time to set SIGHUP to be ignored and exec the tool, keeping the
        // same pid, before the hangup is sent.
        std::this_thread::sleep_for(std::chrono::milliseconds(150)); // nohup has become the tool
        kill(tool, SIGHUP);
        int status = wait_for(tool);
        if (ignored) {
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
            EXPECT_TRUE(std::filesystem::exists(out));
        } else if (WIFSIGNALED(status)) {
            EXPECT_EQ(WTERMSIG(status), SIGHUP); // dies of it, as a program that did not ask to be spared
        }
    }
}
