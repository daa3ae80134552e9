// Image files: every format's round trip, and every bad input refused with its
// message before anything is written.
#include "error.h"
#include "file_bytes.h"
#include "image_codecs.h"
#include "image_file.h"
#include "test_files.h"

#include <png.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <tiffio.h>

using namespace imageops;
using test::ScratchDir;

namespace {

bool same_pixels(const Image &a, const Image &b)
{
    // Layout and pixel bytes only; the ICC profile is not compared.
    return a.width == b.width && a.height == b.height && a.colour == b.colour && a.alpha == b.alpha &&
           a.pixels == b.pixels;
}

// 2x2 grey, rows 1000 2000.
void write_png16(const std::string &path)
{
    FILE *f = std::fopen(path.c_str(), "wb");
    // Written through libpng directly at 16 bits per sample, so the reader's conversion to 8 bits
    // is what gets exercised.
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    png_init_io(png, f);
    png_set_IHDR(png, info, 2, 2, 16, PNG_COLOR_TYPE_GRAY, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    uint8_t row[4] = {0x03, 0xe8, 0x07, 0xd0}; // big-endian 1000, 2000
    // Both rows get the same two samples, giving 1000 2000 on each row.
    png_write_row(png, row);
    png_write_row(png, row);
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    std::fclose(f);
}

// 2x1 RGB: 1000 2000 65535, 0 257 32896, contiguous or one plane after another.
void write_tiff16(const std::string &path, uint16_t planar)
{
    TIFF *t = TIFFOpen(path.c_str(), "w");
    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, 2u);
    TIFFSetField(t, TIFFTAG_IMAGELENGTH, 1u);
    TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 16);
    TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 3);
    TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
    TIFFSetField(t, TIFFTAG_PLANARCONFIG, planar);
    uint16_t pixels[6] = {1000, 2000, 65535, 0, 257, 32896};
    // Contiguous: one scanline holds R, G, B for each pixel in turn; separate: each sample plane s
    // is its own scanline, written with s as the sample argument.
    if (planar == PLANARCONFIG_CONTIG) {
        TIFFWriteScanline(t, pixels, 0, 0);
    } else {
        for (uint16_t s = 0; s < 3; ++s) {
            uint16_t plane[2] = {pixels[s], pixels[3 + s]};
            TIFFWriteScanline(t, plane, 0, s);
        }
    }
    TIFFClose(t);
}

// A small file of tests/host/files (see its README).
std::string fixture(const std::string &name) { return std::string(IMAGEOPS_READER_FILES) + "/" + name; }

std::string message_of(const std::string &path)
{
    // Returns the error text, or a marker when the read succeeds, so a message can be matched by
    // substring.
    try {
        read_image(path);
    } catch (const Error &e) {
        return e.what();
    }
    return "(read without error)";
}

} // namespace

TEST(ImageFiles, LosslessFormatsRoundTripEveryLayout)
{
    ScratchDir dir;
    struct Case {
        const char *name;
        Colour colour;
        bool alpha;
    } cases[] = {{"grey.png", Colour::grey, false}, {"grey-alpha.png", Colour::grey, true},
                 {"rgb.png", Colour::rgb, false},   {"rgba.png", Colour::rgb, true},
                 {"grey.pgm", Colour::grey, false}, {"rgb.ppm", Colour::rgb, false},
                 {"grey.tif", Colour::grey, false}, {"rgba.tif", Colour::rgb, true},
                 {"rgb.tiff", Colour::rgb, false}};
    for (const auto &c : cases) {
        Image image = test::pattern_image(37, 23, c.colour, c.alpha);
        // The format follows the file's extension; .tif and .tiff both give TIFF.
        write_image(dir.file(c.name), image);
        EXPECT_TRUE(same_pixels(read_image(dir.file(c.name)), image)) << c.name;
    }
    // Exactly one entry per case, so no writer left a temporary file next to its output.
    EXPECT_EQ(dir.entries(), std::size(cases)) << "no temporary file left behind";
}

TEST(ImageFiles, CmykTiffCarriesItsProfile)
{
    ScratchDir dir;
    Image cmyk = test::pattern_image(9, 4, Colour::cmyk, false);
    // Eight arbitrary bytes: the profile is embedded as given and must come back byte for byte.
    cmyk.icc_profile = {1, 2, 3, 4, 5, 6, 7, 8};
    write_image(dir.file("print.tif"), cmyk);
    TIFF *t = TIFFOpen(dir.file("print.tif").c_str(), "r");
    ASSERT_NE(t, nullptr);
    uint16_t photometric = 0, inkset = 0, samples = 0;
    uint32_t len = 0;
    void *profile = nullptr;
    // Read back with libtiff itself: separated photometric, the CMYK ink set, four samples per
    // pixel and the profile bytes.
    TIFFGetField(t, TIFFTAG_PHOTOMETRIC, &photometric);
    TIFFGetField(t, TIFFTAG_INKSET, &inkset);
    TIFFGetField(t, TIFFTAG_SAMPLESPERPIXEL, &samples);
    ASSERT_TRUE(TIFFGetField(t, TIFFTAG_ICCPROFILE, &len, &profile));
    EXPECT_EQ(photometric, PHOTOMETRIC_SEPARATED);
    EXPECT_EQ(inkset, INKSET_CMYK);
    EXPECT_EQ(samples, 4);
    EXPECT_EQ(std::vector<uint8_t>(static_cast<uint8_t *>(profile), static_cast<uint8_t *>(profile) + len),
              cmyk.icc_profile);
    TIFFClose(t);
    Image back = read_image(dir.file("print.tif"));
    EXPECT_TRUE(same_pixels(back, cmyk));
    // same_pixels ignores the profile, so it is compared here on its own.
    EXPECT_EQ(back.icc_profile, cmyk.icc_profile);
}

TEST(ImageFiles, JpegIsCloseAndFormatsWithoutAlphaDropIt)
{
    ScratchDir dir;
    Image smooth = make_image(64, 32, Colour::rgb, true);
    for (int y = 0; y < 32; ++y)
        for (int x = 0; x < 64; ++x) {
            // A smooth gradient keeps JPEG's error small; alpha varies with x so that dropping it
            // is visible.
            uint8_t px[4] = {uint8_t(x * 4), uint8_t(y * 8), uint8_t(128), uint8_t(x)};
            std::copy(px, px + 4, smooth.row(y) + x * 4);
        }
    write_image(dir.file("smooth.jpg"), smooth);
    write_image(dir.file("smooth.ppm"), smooth);
    Image jpeg = read_image(dir.file("smooth.jpg"));
    Image pnm = read_image(dir.file("smooth.ppm"));
    ASSERT_EQ(jpeg.colour, Colour::rgb);
    EXPECT_FALSE(jpeg.alpha);
    // PPM stores no alpha, so its read-back equals the source with alpha removed, exactly.
    EXPECT_TRUE(same_pixels(pnm, without_alpha(smooth)));
    double error = 0;
    for (size_t i = 0; i < jpeg.pixels.size(); ++i)
        error += std::abs(int(jpeg.pixels[i]) - int(pnm.pixels[i]));
    // The mean absolute error per sample must stay below 2 levels.
    EXPECT_LT(error / jpeg.pixels.size(), 2.0);
}

TEST(ImageFiles, SamplePhotographsRead)
{
    Image cat = read_image(test::sample("chelsea.png"));
    EXPECT_EQ(cat.width, 451);
    EXPECT_EQ(cat.height, 300);
    EXPECT_EQ(cat.colour, Colour::rgb);
    Image rocket = read_image(test::sample("rocket.jpg"));
    EXPECT_EQ(rocket.width, 640);
    EXPECT_EQ(rocket.height, 427);
}

TEST(ImageFiles, BadInputsAreRefusedWithTheirReason)
{
    ScratchDir dir;
    std::string png = test::read_bytes(test::sample("chelsea.png"));
    std::string jpeg = test::read_bytes(test::sample("rocket.jpg"));
    write_image(dir.file("whole.tif"), test::pattern_image(64, 64, Colour::rgb, false));
    // Whole, valid bytes of each format, to be cut or corrupted below.
    std::string tiff = test::read_bytes(dir.file("whole.tif"));
    // A byte flipped in every 997 of the scan data: libjpeg only warns of it.
    std::string flipped = jpeg;
    // Starting at 2000 leaves the headers whole, and stopping before the last 2 bytes keeps the
    // end-of-image marker.
    for (size_t i = 2000; i < flipped.size() - 2; i += 997)
        flipped[i] = static_cast<char>(~flipped[i]);
    // Cut, with the end-of-image marker put back after the cut.
    std::string cut_marked = jpeg.substr(0, jpeg.size() / 2) + "\xff\xd9";
    test::write_bytes(dir.file("empty.png"), "");
    test::write_bytes(dir.file("cut.png"), png.substr(0, png.size() / 2));
    test::write_bytes(dir.file("cut.jpg"), jpeg.substr(0, jpeg.size() / 2));
    test::write_bytes(dir.file("cut-marked.jpg"), cut_marked);
    test::write_bytes(dir.file("flipped.jpg"), flipped);
    test::write_bytes(dir.file("cut.tif"), tiff.substr(0, tiff.size() / 2));
    // The header promises 16 samples but only 3 follow.
    test::write_bytes(dir.file("cut.pgm"), "P5\n4 4\n255\nabc");
    test::write_bytes(dir.file("notes.png"), "these are not pixels\n");
    test::write_bytes(dir.file("cut.gif"), "GIF89a\x01\x00\x01\x00");
    // A 14-byte file header and a 40-byte info header with width 1, height 1, 8 bits per pixel and
    // compression 1; the length is given because the literal holds NUL bytes.
    test::write_bytes(dir.file("rle.bmp"), std::string("BM\0\0\0\0\0\0\0\0\x36\0\0\0\x28\0\0\0\x01\0\0\0\x01\0\0\0"
                                                      "\x01\0\x08\0\x01\0\0\0", 34) + std::string(20, '\0'));
    // Maximum value 100, but the second sample is 0xc8, that is 200.
    test::write_bytes(dir.file("over-raw.pgm"), "P5\n2 1\n100\n\x10\xc8");
    test::write_bytes(dir.file("over-plain.pgm"), "P2\n2 1\n100\n16 200\n");
    // Refused from the header alone: no samples follow.
    test::write_bytes(dir.file("huge.pgm"), "P5\n60000 60000\n255\n");
    // Zero width with a nonzero height.
    test::write_bytes(dir.file("none.pgm"), "P5\n0 10\n255\n");
    struct Case {
        const char *file;
        const char *message;
    } cases[] = {
        {"missing.png", "cannot open: No such file or directory"},
        {"empty.png", "file is empty"},
        {"cut.png", "truncated or corrupt PNG file"},
        {"cut.jpg", "truncated or corrupt JPEG file (Premature end of JPEG file)"},
        {"cut-marked.jpg", "truncated or corrupt JPEG file (Corrupt JPEG data"},
        {"flipped.jpg", "truncated or corrupt JPEG file ("},
        {"cut.tif", "truncated or corrupt TIFF file"},
        {"cut.pgm", "truncated PNM file"},
        {"notes.png", "unsupported file format"},
        {"cut.gif", "truncated or corrupt GIF file"},
        {"rle.bmp", "compressed BMP files are not supported"},
        {"over-raw.pgm", "a sample exceeds the maximum value 100"},
        {"over-plain.pgm", "a sample exceeds the maximum value 100"},
        {"huge.pgm", "60000x60000 pixels is too large"},
        {"none.pgm", "image has no pixels"},
    };
    for (const auto &c : cases) {
        std::string message = message_of(dir.file(c.file));
        // Messages are matched by substring; the JPEG ones carry libjpeg's own text after the
        // opening parenthesis.
        EXPECT_NE(message.find(c.message), std::string::npos) << c.file << ": " << message;
        EXPECT_EQ(message.find('\n'), std::string::npos) << "one line: " << message;
        // rfind with position 0 checks that the message starts with the file's path.
        EXPECT_EQ(message.rfind(dir.file(c.file), 0), 0u) << "names the file: " << message;
    }
}

TEST(ImageFiles, SixteenBitSamplesAreRoundedToEight)
{
    // 2000/257 = 7.78: rounded 8 where cutting the low byte gives 7.
    ScratchDir dir;
    write_png16(dir.file("deep.png"));
    write_tiff16(dir.file("deep.tif"), PLANARCONFIG_CONTIG);
    write_tiff16(dir.file("deep-planar.tif"), PLANARCONFIG_SEPARATE);
    // A maximum value of 65535 makes each sample two big-endian bytes: 0x03e8 is 1000 and 0x07d0
    // is 2000.
    test::write_bytes(dir.file("deep.pgm"), std::string("P5\n2 1\n65535\n\x03\xe8\x07\xd0", 17));
    // 1000/257 = 3.89 rounds to 4 and 2000/257 = 7.78 to 8, on both rows.
    EXPECT_EQ(read_image(dir.file("deep.png")).pixels, (std::vector<uint8_t>{4, 8, 4, 8}));
    EXPECT_EQ(read_image(dir.file("deep.pgm")).pixels, (std::vector<uint8_t>{4, 8}));
    Image tiff = read_image(dir.file("deep.tif"));
    EXPECT_EQ(tiff.colour, Colour::rgb);
    // 65535 gives 255, 0 gives 0, 257 gives 1 and 32896 (128 x 257) gives 128.
    EXPECT_EQ(tiff.pixels, (std::vector<uint8_t>{4, 8, 255, 0, 1, 128}));
    // Planar storage must read back the same bytes as contiguous.
    EXPECT_EQ(read_image(dir.file("deep-planar.tif")).pixels, tiff.pixels);
}

TEST(ImageFiles, OutputsThatCannotBeWrittenLeaveNoFile)
{
    ScratchDir dir;
    Image cmyk = test::pattern_image(4, 4, Colour::cmyk, false);
    // CMYK can be written to neither PNG nor JPEG, BMP is not written at all, and a missing
    // directory cannot be opened; each one throws.
    EXPECT_THROW(write_image(dir.file("print.png"), cmyk), Error);
    EXPECT_THROW(write_image(dir.file("print.jpg"), cmyk), Error);
    EXPECT_THROW(write_image(dir.file("picture.bmp"), test::pattern_image(4, 4, Colour::rgb, false)), Error);
    EXPECT_THROW(write_image(dir.file("no-such-dir/picture.png"), test::pattern_image(4, 4, Colour::rgb, false)), Error);
    // None of the refusals left a file, not even a partial or temporary one.
    EXPECT_EQ(dir.entries(), 0u);
}

TEST(ImageFiles, WritingReplacesAnExistingFileWhole)
{
    ScratchDir dir;
    test::write_bytes(dir.file("out.png"), "old content");
    Image image = test::pattern_image(5, 5, Colour::grey, false);
    write_image(dir.file("out.png"), image);
    EXPECT_TRUE(same_pixels(read_image(dir.file("out.png")), image));
    // The old content is fully replaced and only one entry remains, so no temporary sibling was
    // left behind.
    EXPECT_EQ(dir.entries(), 1u);
}

TEST(ImageFiles, GifBmpAndWebpReadAsTheirPngReferences)
{
    // Each file holds its reference's pixels (see files/README.md); where a pixel is
    // transparent only its alpha counts. RGB565 keeps 5 or 6 bits of a sample.
    struct Case {
        const char *file, *reference;
        int tolerance;
    } cases[] = {{"opaque.gif", "opaque.png", 0},  {"opaque-24.bmp", "opaque.png", 0}, {"opaque-8.bmp", "opaque.png", 0},
                 {"opaque-os2.bmp", "opaque.png", 0}, {"opaque-565.bmp", "opaque.png", 8}, {"opaque.webp", "opaque.png", 0},
                 {"clear.gif", "clear.png", 0},   {"clear-32.bmp", "clear.png", 0},  {"clear.webp", "clear.png", 0},
                 {"frames.gif", "clear.png", 0}};
    for (const auto &c : cases) {
        std::vector<std::string> warnings;
        ReadOptions options;
        options.warn = [&](const std::string &w) { warnings.push_back(w); };
        Image got = read_image(fixture(c.file), options);
        Image want = read_image(fixture(c.reference));
        ASSERT_EQ(got.width, want.width) << c.file;
        ASSERT_EQ(got.height, want.height) << c.file;
        ASSERT_EQ(got.alpha, want.alpha) << c.file;
        const int ch = got.channels();
        int worst = 0;
        for (size_t p = 0; p < got.pixels.size(); p += ch)
            for (int i = 0; i < ch; ++i)
                if (!want.alpha || want.pixels[p + 3] == 255 || i == 3)
                    worst = std::max(worst, std::abs(int(got.pixels[p + i]) - int(want.pixels[p + i])));
        EXPECT_LE(worst, c.tolerance) << c.file;
        // Only frames.gif gives a warning; every other file reads silently.
        EXPECT_EQ(warnings.size(), std::string(c.file) == "frames.gif" ? 1u : 0u) << c.file;
    }
}

TEST(ImageFiles, OnePageOfManyIsReadWithAWarningAndACutProfileIsRefused)
{
    std::vector<std::string> warnings;
    ReadOptions options;
    options.warn = [&](const std::string &w) { warnings.push_back(w); };
    Image page = read_image(fixture("pages.tif"), options);
    EXPECT_EQ(page.pixels, read_image(fixture("opaque.png")).pixels);
    ASSERT_EQ(warnings.size(), 1u);
    // The warning names the file and the page count, and the first page is the one kept.
    EXPECT_EQ(warnings[0], fixture("pages.tif") + ": TIFF file holds 2 pages; only the first is read");
    std::string message = message_of(fixture("cut-profile.tif"));
    EXPECT_NE(message.find("truncated or corrupt TIFF file"), std::string::npos) << message;
    // The refusal also names the ICC Profile field that is cut.
    EXPECT_NE(message.find("ICC Profile"), std::string::npos) << message;
}

TEST(ImageFiles, LimitsRefuseBeforeMemoryIsSpent)
{
    ScratchDir dir;
    write_image(dir.file("big.png"), test::pattern_image(300, 200, Colour::rgb, false));
    write_image(dir.file("big.jpg"), test::pattern_image(300, 200, Colour::rgb, false));
    ReadOptions few_pixels;
    // 300 x 200 = 60000 pixels, more than the 50000 allowed.
    few_pixels.limit_pixels = 50000;
    ReadOptions little_memory;
    // 60000 RGB pixels need 180000 bytes for their samples alone, more than 100000.
    little_memory.limit_memory = 100000;
    for (const char *name : {"big.png", "big.jpg"}) {
        // Without limits the same files read, so the refusals below come from the limits alone.
        EXPECT_NO_THROW(read_image(dir.file(name)));
        try {
            read_image(dir.file(name), few_pixels);
            ADD_FAILURE() << name << " read past the pixel limit";
        } catch (const Error &e) {
            EXPECT_NE(std::string(e.what()).find("300x200 pixels is too large"), std::string::npos) << e.what();
        }
        try {
            read_image(dir.file(name), little_memory);
            ADD_FAILURE() << name << " read past the memory limit";
        } catch (const Error &e) {
            // The message quotes the memory limit that was exceeded.
            EXPECT_NE(std::string(e.what()).find("100000"), std::string::npos) << e.what();
        }
    }
}

TEST(ImageFiles, RawPnmReadFromTheFileIsWhatDecodingItsBytesGives)
{
    // A raw 8-bit PNM from a file goes straight into the image; any other PNM, and one
    // that is refused, is read whole: either way the image or the message is the one
    // reading the whole file and decoding its bytes gives.
    ScratchDir dir;
    const Image rgb = test::pattern_image(300, 200, Colour::rgb, false);
    const Image grey = test::pattern_image(97, 61, Colour::grey, false);
    // The header "P6\n300 200\n255\n" is 15 bytes, which is why substr(15) below gives just the
    // samples.
    const std::string ppm = "P6\n300 200\n255\n" + std::string(rgb.pixels.begin(), rgb.pixels.end());
    // Header fields separated by spaces and a tab instead of newlines, still a valid header.
    const std::string pgm = "P5 97\t61 255 " + std::string(grey.pixels.begin(), grey.pixels.end());
    const std::string long_comment = "P6\n# " + std::string(5000, 'c') + "\n300 200\n255\n";
    ReadOptions little_memory;
    little_memory.limit_memory = 100000;
    struct Case {
        const char *file;
        std::string bytes;
        bool direct; // read straight into the image
        ReadOptions options = {};
    } cases[] = {
        {"rgb.ppm", ppm, true},
        {"grey.pgm", pgm, true},
        {"commented.ppm", "P6 # made by hand\n300 # wide\n200\n255\n" + ppm.substr(15), true},
        {"trailing.ppm", ppm + "more bytes after the samples", true},
        {"cut.ppm", ppm.substr(0, ppm.size() - 1), false},
        {"long-comment.ppm", long_comment + ppm.substr(15), false},
        {"long-comment-cut.ppm", long_comment + ppm.substr(15, 1000), false},
        {"small.pgm", "P5\n2 2\n255\nabcd", false},
        {"deep.pgm", "P5\n2 1\n65535\n" + std::string(5000, 'x'), false},
        {"huge.ppm", "P6\n60000 60000\n255\n" + std::string(5000, 'x'), false},
        {"over-memory.ppm", ppm, false, little_memory},
        {"header-limit.ppm", "P6\n300 200\n255\n" + ppm.substr(15, 40000), false, little_memory},
    };
    for (const auto &c : cases) {
        const std::string path = dir.file(c.file);
        test::write_bytes(path, c.bytes);
        // Turns an image into its size, channel count and bytes, or an error into its message, so
        // both ways of reading compare as one string.
        auto outcome = [&](auto read) -> std::string {
            try {
                Image image = read();
                return std::to_string(image.width) + "x" + std::to_string(image.height) + " " +
                       std::to_string(image.channels()) + " " + std::string(image.pixels.begin(), image.pixels.end());
            } catch (const Error &e) {
                return e.what();
            }
        };
        const std::string expected = outcome(
            [&] { return decode_image(read_file_bytes(path, c.options.limit_memory), path, c.options); });
        const std::string read = outcome([&] { return read_image(path, c.options); });
        EXPECT_TRUE(read == expected) << c.file << ": " << read.substr(0, 150) << "\nand whole: " << expected.substr(0, 150);
        if (c.direct) {
            // An empty result means the raw reader declined; each direct case must be taken.
            auto direct = read_raw_pnm_file(path, c.options);
            ASSERT_TRUE(direct) << c.file << " was read straight into the image";
            // File names starting with g are the grey case; every other direct case holds the RGB
            // pattern.
            EXPECT_TRUE(same_pixels(*direct, c.file[0] == 'g' ? grey : rgb)) << c.file;
        }
    }
}

TEST(ImageFiles, ANamedPipeHoldingARawPnmIsReadWhole)
{
    // A pipe cannot be read at an offset as a regular file can, nor opened twice
    // without the writer noticing: it is read whole, as before. More than a pipe
    // holds, so the writer is still writing while the file is read.
    ScratchDir dir;
    const Image rgb = test::pattern_image(300, 200, Colour::rgb, false);
    const std::string fifo = dir.file("pipe.ppm");
    // A named pipe in the scratch directory, readable and writable by the owner only.
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        test::write_bytes(fifo, "P6\n300 200\n255\n" + std::string(rgb.pixels.begin(), rgb.pixels.end()));
        // _exit ends the child without running the test framework's exit handlers or flushing the
        // parent's copied buffers.
        _exit(0);
    }
    // read_image keeps reading until the writer closes its end of the pipe.
    Image read = read_image(fifo);
    int status = 0;
    waitpid(child, &status, 0);
    // A normal exit means the writer was not killed by a signal such as SIGPIPE, so the reader
    // read to the end.
    EXPECT_TRUE(WIFEXITED(status)) << "the writer was not cut off";
    EXPECT_TRUE(same_pixels(read, rgb));
}

TEST(ImageFiles, TiffCompressionIsTheCallersAndEveryKindReadsBack)
{
    Image photo = read_image(test::sample("rocket.jpg"));
    struct Case {
        TiffCompression compression;
        uint16_t tag;
    } cases[] = {{TiffCompression::lzw, COMPRESSION_LZW},
                 {TiffCompression::deflate, COMPRESSION_ADOBE_DEFLATE},
                 {TiffCompression::none, COMPRESSION_NONE}};
    ScratchDir dir;
    for (const auto &c : cases) {
        WriteOptions o;
        o.compression = c.compression;
        // The compression tag's number in the file name keeps each case's output apart.
        std::string path = dir.file("photo-" + std::to_string(c.tag) + ".tif");
        write_image(path, photo, o);
        TIFF *t = TIFFOpen(path.c_str(), "r");
        ASSERT_NE(t, nullptr);
        uint16_t compression = 0;
        TIFFGetField(t, TIFFTAG_COMPRESSION, &compression);
        TIFFClose(t);
        EXPECT_EQ(compression, c.tag);
        // All three compressions are lossless, so the pixels read back exactly.
        EXPECT_TRUE(same_pixels(read_image(path), photo)) << c.tag;
    }
}

TEST(ImageFiles, JpegQualityAndSubsamplingAreTheCallers)
{
    Image photo = read_image(test::sample("rocket.jpg"));
    auto size_with = [&](int quality, ChromaSubsampling subsampling) {
        WriteOptions o;
        o.quality = quality;
        o.subsampling = subsampling;
        // encode_image gives the encoded bytes without writing a file; only their count is
        // compared.
        return encode_image(photo, FileFormat::jpeg, "photo.jpg", o).size();
    };
    // For this photograph, lower quality and more chroma subsampling each make the file strictly
    // smaller.
    EXPECT_LT(size_with(50, ChromaSubsampling::s420), size_with(92, ChromaSubsampling::s420));
    EXPECT_LT(size_with(92, ChromaSubsampling::s420), size_with(92, ChromaSubsampling::s422));
    EXPECT_LT(size_with(92, ChromaSubsampling::s422), size_with(92, ChromaSubsampling::s444));
    // What the file says: luma's sampling factors 2x2, 2x1, 1x1 against chroma's 1x1.
    ScratchDir dir;
    WriteOptions o;
    o.subsampling = ChromaSubsampling::s444;
    write_image(dir.file("444.jpg"), photo, o);
    // ImageMagick's identify is optional: when it is missing or fails, no check is made.
    std::string command = "identify -format %[jpeg:sampling-factor] " + dir.file("444.jpg") + " 2>/dev/null";
    if (FILE *p = popen(command.c_str(), "r")) {
        char text[64] = "";
        size_t n = std::fread(text, 1, sizeof text - 1, p);
        if (pclose(p) == 0 && n > 0) {
            // With 4:4:4 every component is sampled 1x1.
            EXPECT_EQ(std::string(text, n), "1x1,1x1,1x1") << "as ImageMagick reads it";
        }
    }
}
