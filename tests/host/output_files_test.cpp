// Outputs as users hand them: kept permissions, symbolic links, read-only targets,
// unwritable directories refused early, standard streams, a full disk named as
// such, and nothing left behind by a process killed while writing.
#include "error.h"
#include "image_file.h"
#include "test_files.h"

#include <csignal>
#include <cstring>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>

using namespace imageops;
using test::ScratchDir;

namespace {

mode_t mode_of(const std::string &path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

std::string message_of_write(const std::string &path, const Image &image)
{
    try {
        write_image(path, image);
    } catch (const Error &e) {
        return e.what();
    }
    return "(written without error)";
}

// A 64 KiB tmpfs mounted over a scratch directory, when the machine allows mounting.
class SmallDisk {
public:
    SmallDisk() { mounted_ = mount("tmpfs", dir_.path().c_str(), "tmpfs", 0, "size=64k") == 0; }
    ~SmallDisk()
    {
        if (mounted_)
            umount(dir_.path().c_str());
    }
    bool mounted() const { return mounted_; }
    std::string file(const std::string &name) const { return dir_.file(name); }
    size_t entries() const { return dir_.entries(); }

private:
    ScratchDir dir_;
    bool mounted_ = false;
};

} // namespace

TEST(OutputFiles, ReplacingAFileKeepsItsModeAndALinkKeepsPointing)
{
    ScratchDir dir;
    Image image = test::pattern_image(6, 5, Colour::rgb, false);
    test::write_bytes(dir.file("kept.png"), "old");
    chmod(dir.file("kept.png").c_str(), 0640);
    write_image(dir.file("kept.png"), image);
    EXPECT_EQ(mode_of(dir.file("kept.png")), 0640u);

    test::write_bytes(dir.file("target.png"), "old");
    chmod(dir.file("target.png").c_str(), 0640);
    ASSERT_EQ(symlink("target.png", dir.file("link.png").c_str()), 0);
    write_image(dir.file("link.png"), image);
    struct stat st;
    ASSERT_EQ(lstat(dir.file("link.png").c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode)) << "the link is still a link";
    EXPECT_EQ(read_image(dir.file("target.png")).pixels, image.pixels) << "its target was written";
    EXPECT_EQ(mode_of(dir.file("target.png")), 0640u);
    EXPECT_EQ(dir.entries(), 3u) << "nothing else left behind";
}

TEST(OutputFiles, UnwritableOutputsAreRefusedBeforeAnyWork)
{
    ScratchDir dir;
    test::write_bytes(dir.file("locked.png"), "keep me");
    chmod(dir.file("locked.png").c_str(), 0444);
    mkdir(dir.file("sub.png").c_str(), 0755);
    struct Case {
        std::string path;
        const char *message;
    } cases[] = {
        {dir.file("locked.png"), "read-only; not replaced"},
        {dir.file("no-such-dir/out.png"), "No such file or directory"},
        {dir.file("sub.png"), "is a directory"},
        {dir.file("out.bmp"), "cannot tell the output format"},
    };
    for (const auto &c : cases) {
        std::string early;
        try {
            check_output(c.path);
        } catch (const Error &e) {
            early = e.what();
        }
        EXPECT_NE(early.find(c.message), std::string::npos) << c.path << ": " << early;
        std::string late = message_of_write(c.path, test::pattern_image(2, 2, Colour::grey, false));
        EXPECT_NE(late.find(c.message), std::string::npos) << c.path << ": " << late;
    }
    EXPECT_EQ(test::read_bytes(dir.file("locked.png")), "keep me");
    EXPECT_NO_THROW(check_output(dir.file("new.png")));
    EXPECT_NO_THROW(check_output("-"));
    EXPECT_EQ(dir.entries(), 2u) << "the checks create nothing";
}

TEST(OutputFiles, AFullDiskIsNamedForEveryFormatAndLeavesNothing)
{
    SmallDisk disk;
    if (!disk.mounted())
        GTEST_SKIP() << "cannot mount a small tmpfs here (needs root): " << std::strerror(errno);
    Image noisy = test::pattern_image(400, 300, Colour::rgb, false);
    for (auto &v : noisy.pixels)
        v = static_cast<uint8_t>(v * 7 + (&v - noisy.pixels.data()) * 13); // little to compress
    for (const char *name : {"full.png", "full.jpg", "full.tif", "full.ppm", "full.webp"}) {
        std::string message = message_of_write(disk.file(name), noisy);
        EXPECT_NE(message.find("No space left on device"), std::string::npos) << name << ": " << message;
        EXPECT_EQ(message.find('\n'), std::string::npos);
    }
    EXPECT_EQ(disk.entries(), 0u);
}

TEST(OutputFiles, AProcessKilledWhileWritingLeavesNoFile)
{
    // SIGXFSZ kills the writer half way through its file, as SIGKILL would.
    ScratchDir dir;
    test::write_bytes(dir.file("old.ppm"), "old content");
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        rlimit limit{4096, 4096};
        setrlimit(RLIMIT_FSIZE, &limit);
        write_image(dir.file("old.ppm"), test::pattern_image(200, 200, Colour::rgb, false));
        write_image(dir.file("new.ppm"), test::pattern_image(200, 200, Colour::rgb, false));
        _exit(0);
    }
    int status = 0;
    waitpid(child, &status, 0);
    ASSERT_TRUE(WIFSIGNALED(status)) << "the writer was killed";
    EXPECT_EQ(WTERMSIG(status), SIGXFSZ);
    EXPECT_EQ(dir.entries(), 1u) << "no partial file";
    EXPECT_EQ(test::read_bytes(dir.file("old.ppm")), "old content");
}

TEST(OutputFiles, StandardStreamsCarryWholeFiles)
{
    ScratchDir dir;
    Image image = test::pattern_image(7, 3, Colour::rgb, true);
    int pipe_fds[2];
    ASSERT_EQ(pipe(pipe_fds), 0);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        close(pipe_fds[0]);
        dup2(pipe_fds[1], STDOUT_FILENO);
        write_image("tif:-", image);
        _exit(0);
    }
    close(pipe_fds[1]);
    // A pipe cannot be sought in: read through its name, as <(cat x.tif) hands it.
    Image back = read_image("/dev/fd/" + std::to_string(pipe_fds[0]));
    close(pipe_fds[0]);
    waitpid(child, nullptr, 0);
    EXPECT_EQ(back.pixels, image.pixels);
    EXPECT_EQ(format_for_output("-"), FileFormat::png);
    EXPECT_EQ(format_for_output("JPG:-"), FileFormat::jpeg);
}
