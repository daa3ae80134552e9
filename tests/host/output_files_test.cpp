// Outputs as users hand them: kept permissions, symbolic links, read-only targets,
// unwritable directories refused early, standard streams, a full disk named as
// such, nothing left behind by a process killed while writing or a write that fails
// half way, and PNM and TIFF written into the file as encode_image gives them.
#include "error.h"
#include "file_bytes.h"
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

// While it lives, files this process writes may not grow past limit bytes, and a
// write past it fails (EFBIG) instead of killing the process.
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t limit)
    {
        getrlimit(RLIMIT_FSIZE, &old_);
        old_handler_ = std::signal(SIGXFSZ, SIG_IGN);
        rlimit lower{limit, old_.rlim_max};
        setrlimit(RLIMIT_FSIZE, &lower);
    }
    ~FileSizeLimit()
    {
        setrlimit(RLIMIT_FSIZE, &old_);
        std::signal(SIGXFSZ, old_handler_);
    }

private:
    rlimit old_{};
    void (*old_handler_)(int) = nullptr;
};

// EXIF whose first directory holds Orientation 1 and a link to an EXIF directory
// holding ISOSpeedRatings 200 (big-endian), so that TIFF output writes two directories.
std::vector<uint8_t> exif_with_subdirectory()
{
    return {'M', 'M', 0, 42, 0, 0, 0, 8,
            0, 2,                                        // first directory: two entries
            0x01, 0x12, 0, 3, 0, 0, 0, 1, 0, 1, 0, 0,    // Orientation SHORT 1
            0x87, 0x69, 0, 4, 0, 0, 0, 1, 0, 0, 0, 38,   // ExifIFD LONG at 38
            0, 0, 0, 0,                                  // no next directory
            0, 1,                                        // EXIF directory: one entry
            0x88, 0x27, 0, 3, 0, 0, 0, 1, 0, 200, 0, 0,  // ISOSpeedRatings SHORT 200
            0, 0, 0, 0};
}

} // namespace

TEST(OutputFiles, PnmAndTiffFilesHoldTheBytesEncodeImageGives)
{
    // PNM and TIFF are written into the file as they are encoded: the file must be
    // the bytes encoding in memory gives, in every layout and compression.
    ScratchDir dir;
    Image described = test::pattern_image(300, 200, Colour::rgb, false);
    described.icc_profile = std::vector<uint8_t>(3000, 7);
    described.xmp = "<x:xmpmeta xmlns:x='adobe:ns:meta/'/>";
    described.resolution = {300, 150};
    described.orientation = 6;
    described.exif = exif_with_subdirectory();
    const Image rgb = test::pattern_image(300, 200, Colour::rgb, false);
    const Image grey_alpha = test::pattern_image(123, 77, Colour::grey, true);
    const Image cmyk = test::pattern_image(300, 200, Colour::cmyk, false);
    const Image cmyk_alpha = test::pattern_image(64, 50, Colour::cmyk, true);
    struct Case {
        const char *file;
        const Image &image;
        TiffCompression compression;
    } cases[] = {
        {"rgb.ppm", rgb, TiffCompression::lzw},
        {"grey.pgm", grey_alpha, TiffCompression::lzw}, // its alpha dropped
        {"rgb-lzw.tif", rgb, TiffCompression::lzw},
        {"rgb-deflate.tif", rgb, TiffCompression::deflate},
        {"rgb-none.tif", rgb, TiffCompression::none},
        {"grey-alpha-deflate.tif", grey_alpha, TiffCompression::deflate},
        {"cmyk-none.tif", cmyk, TiffCompression::none},
        {"cmyk-lzw.tif", cmyk, TiffCompression::lzw},
        {"cmyk-alpha-none.tif", cmyk_alpha, TiffCompression::none},
        {"described-none.tif", described, TiffCompression::none},
        {"described-lzw.tif", described, TiffCompression::lzw},
    };
    for (const auto &c : cases) {
        WriteOptions options;
        options.compression = c.compression;
        const std::string path = dir.file(c.file);
        test::write_bytes(path, "an older and different file");
        write_image(path, c.image, options);
        const std::vector<uint8_t> encoded = encode_image(c.image, format_for_output(path), path, options);
        EXPECT_EQ(test::read_bytes(path), std::string(encoded.begin(), encoded.end())) << c.file;
    }
    EXPECT_EQ(dir.entries(), std::size(cases)) << "nothing else left behind";
}

TEST(OutputFiles, AWriteFailingHalfWayKeepsTheOldFileAndLeavesNoOther)
{
    ScratchDir dir;
    const Image image = test::pattern_image(200, 200, Colour::rgb, false);
    const char *names[] = {"old.ppm", "old.tif", "new.ppm", "new.tif"};
    test::write_bytes(dir.file("old.ppm"), "old content");
    test::write_bytes(dir.file("old.tif"), "old content");
    {
        // The encoders fail part way into the file, as on a full disk.
        FileSizeLimit limit(4096);
        WriteOptions uncompressed;
        uncompressed.compression = TiffCompression::none;
        for (const char *name : names) {
            std::string message;
            try {
                write_image(dir.file(name), image, uncompressed);
                message = "(written without error)";
            } catch (const Error &e) {
                message = e.what();
            }
            EXPECT_NE(message.find(dir.file(name) + ": cannot write: File too large"), std::string::npos)
                << name << ": " << message;
        }
    }
    // A producer that gives up after writing some of the file.
    for (const char *name : names)
        EXPECT_THROW(commit_file(dir.file(name),
                                 [](const OutputFile &out) {
                                     out.write(std::vector<uint8_t>(10000, 1));
                                     throw Error("gave up");
                                 }),
                     Error)
            << name;
    EXPECT_EQ(test::read_bytes(dir.file("old.ppm")), "old content");
    EXPECT_EQ(test::read_bytes(dir.file("old.tif")), "old content");
    EXPECT_EQ(dir.entries(), 2u) << "no new or temporary file";
}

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
