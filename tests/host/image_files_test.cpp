// Image files: every format's round trip, and every bad input refused with its
// message before anything is written.
#include "error.h"
#include "image_file.h"
#include "test_files.h"

#include <png.h>
#include <tiffio.h>

using namespace imageops;
using test::ScratchDir;

namespace {

bool same_pixels(const Image &a, const Image &b)
{
    return a.width == b.width && a.height == b.height && a.colour == b.colour && a.alpha == b.alpha &&
           a.pixels == b.pixels;
}

void write_png16(const std::string &path)
{
    FILE *f = std::fopen(path.c_str(), "wb");
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    png_init_io(png, f);
    png_set_IHDR(png, info, 2, 2, 16, PNG_COLOR_TYPE_GRAY, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    uint8_t row[4] = {1, 2, 3, 4};
    png_write_row(png, row);
    png_write_row(png, row);
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    std::fclose(f);
}

void write_tiff16(const std::string &path)
{
    TIFF *t = TIFFOpen(path.c_str(), "w");
    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, 2u);
    TIFFSetField(t, TIFFTAG_IMAGELENGTH, 2u);
    TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 16);
    TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 1);
    TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK);
    uint16_t row[2] = {1000, 2000};
    TIFFWriteScanline(t, row, 0, 0);
    TIFFWriteScanline(t, row, 1, 0);
    TIFFClose(t);
}

std::string message_of(const std::string &path)
{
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
        write_image(dir.file(c.name), image);
        EXPECT_TRUE(same_pixels(read_image(dir.file(c.name)), image)) << c.name;
    }
    EXPECT_EQ(dir.entries(), std::size(cases)) << "no temporary file left behind";
}

TEST(ImageFiles, CmykTiffCarriesItsProfile)
{
    ScratchDir dir;
    Image cmyk = test::pattern_image(9, 4, Colour::cmyk, false);
    cmyk.icc_profile = {1, 2, 3, 4, 5, 6, 7, 8};
    write_image(dir.file("print.tif"), cmyk);
    TIFF *t = TIFFOpen(dir.file("print.tif").c_str(), "r");
    ASSERT_NE(t, nullptr);
    uint16_t photometric = 0, inkset = 0, samples = 0;
    uint32_t len = 0;
    void *profile = nullptr;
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
    EXPECT_EQ(back.icc_profile, cmyk.icc_profile);
}

TEST(ImageFiles, JpegIsCloseAndFormatsWithoutAlphaDropIt)
{
    ScratchDir dir;
    Image smooth = make_image(64, 32, Colour::rgb, true);
    for (int y = 0; y < 32; ++y)
        for (int x = 0; x < 64; ++x) {
            uint8_t px[4] = {uint8_t(x * 4), uint8_t(y * 8), uint8_t(128), uint8_t(x)};
            std::copy(px, px + 4, smooth.row(y) + x * 4);
        }
    write_image(dir.file("smooth.jpg"), smooth);
    write_image(dir.file("smooth.ppm"), smooth);
    Image jpeg = read_image(dir.file("smooth.jpg"));
    Image pnm = read_image(dir.file("smooth.ppm"));
    ASSERT_EQ(jpeg.colour, Colour::rgb);
    EXPECT_FALSE(jpeg.alpha);
    EXPECT_TRUE(same_pixels(pnm, without_alpha(smooth)));
    double error = 0;
    for (size_t i = 0; i < jpeg.pixels.size(); ++i)
        error += std::abs(int(jpeg.pixels[i]) - int(pnm.pixels[i]));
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
    std::string tiff = test::read_bytes(dir.file("whole.tif"));
    test::write_bytes(dir.file("empty.png"), "");
    test::write_bytes(dir.file("cut.png"), png.substr(0, png.size() / 2));
    test::write_bytes(dir.file("cut.jpg"), jpeg.substr(0, jpeg.size() / 2));
    test::write_bytes(dir.file("cut.tif"), tiff.substr(0, tiff.size() / 2));
    test::write_bytes(dir.file("cut.pgm"), "P5\n4 4\n255\nabc");
    test::write_bytes(dir.file("notes.png"), "these are not pixels\n");
    test::write_bytes(dir.file("gif.gif"), "GIF89a\x01\x00\x01\x00");
    test::write_bytes(dir.file("deep.pgm"), "P5\n2 2\n65535\n01234567");
    test::write_bytes(dir.file("huge.pgm"), "P5\n60000 60000\n255\n");
    test::write_bytes(dir.file("none.pgm"), "P5\n0 10\n255\n");
    write_png16(dir.file("deep.png"));
    write_tiff16(dir.file("deep.tif"));
    struct Case {
        const char *file;
        const char *message;
    } cases[] = {
        {"missing.png", "cannot open: No such file or directory"},
        {"empty.png", "file is empty"},
        {"cut.png", "truncated or corrupt PNG file"},
        {"cut.jpg", "truncated JPEG file"},
        {"cut.tif", "truncated or corrupt TIFF file"},
        {"cut.pgm", "truncated PNM file"},
        {"notes.png", "unsupported file format"},
        {"gif.gif", "unsupported file format"},
        {"deep.png", "16-bit samples are not supported"},
        {"deep.tif", "16-bit samples are not supported"},
        {"deep.pgm", "16-bit samples are not supported"},
        {"huge.pgm", "60000x60000 pixels is too large"},
        {"none.pgm", "image has no pixels"},
    };
    for (const auto &c : cases) {
        std::string message = message_of(dir.file(c.file));
        EXPECT_NE(message.find(c.message), std::string::npos) << c.file << ": " << message;
        EXPECT_EQ(message.find('\n'), std::string::npos) << "one line: " << message;
        EXPECT_EQ(message.rfind(dir.file(c.file), 0), 0u) << "names the file: " << message;
    }
}

TEST(ImageFiles, OutputsThatCannotBeWrittenLeaveNoFile)
{
    ScratchDir dir;
    Image cmyk = test::pattern_image(4, 4, Colour::cmyk, false);
    EXPECT_THROW(write_image(dir.file("print.png"), cmyk), Error);
    EXPECT_THROW(write_image(dir.file("print.jpg"), cmyk), Error);
    EXPECT_THROW(write_image(dir.file("picture.bmp"), test::pattern_image(4, 4, Colour::rgb, false)), Error);
    EXPECT_THROW(write_image(dir.file("no-such-dir/picture.png"), test::pattern_image(4, 4, Colour::rgb, false)), Error);
    EXPECT_EQ(dir.entries(), 0u);
}

TEST(ImageFiles, WritingReplacesAnExistingFileWhole)
{
    ScratchDir dir;
    test::write_bytes(dir.file("out.png"), "old content");
    Image image = test::pattern_image(5, 5, Colour::grey, false);
    write_image(dir.file("out.png"), image);
    EXPECT_TRUE(same_pixels(read_image(dir.file("out.png")), image));
    EXPECT_EQ(dir.entries(), 1u);
}
