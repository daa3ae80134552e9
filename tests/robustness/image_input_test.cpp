// The tool's image readers against hostile files: headers that declare sizes past the
// limits (refused from the header, before any pixel memory is allocated), empty
// sizes, palette images, and every committed fuzz input of the reader.
#include "error.h"
#include "fuzz_support.h"
#include "image_file.h"

#include <gtest/gtest.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdio>
#include <jpeglib.h>

#include <filesystem>
#include <fstream>

int fuzz_image_reader(const uint8_t *, size_t);

namespace {

namespace fs = std::filesystem;

std::string be32(uint32_t v)
{
    return {char(v >> 24), char(v >> 16), char(v >> 8), char(v)};
}

std::string png_chunk(const std::string &type, const std::string &data)
{
    const std::string body = type + data;
    const auto crc = static_cast<uint32_t>(crc32(0, reinterpret_cast<const Bytef *>(body.data()), body.size()));
    return be32(static_cast<uint32_t>(data.size())) + body + be32(crc);
}

// A PNG declaring width x height whose pixel data is a few bytes: the header is
// whole, the rows are not there.
std::string png_header(uint32_t width, uint32_t height)
{
    return std::string("\x89PNG\r\n\x1a\n", 8) +
           png_chunk("IHDR", be32(width) + be32(height) + std::string("\x08\x02\x00\x00\x00", 5)) +
           png_chunk("IDAT", std::string("\x78\x9c\x63\x00\x00\x00\x01\x00\x01", 9)) + png_chunk("IEND", "");
}

// A little-endian TIFF whose one directory declares width x height, 8-bit RGB, and
// one strip that is not there.
std::string tiff_header(uint32_t width, uint32_t height)
{
    std::string out("II*\0\x08\0\0\0", 8);
    const uint16_t entries[][2] = {{256, 0},   {257, 0}, {258, 8}, {259, 1}, {262, 2},
                                   {273, 200}, {277, 3}, {278, 0}, {279, 3}};
    const auto le16 = [](uint16_t v) { return std::string{char(v), char(v >> 8)}; };
    const auto le32 = [](uint32_t v) { return std::string{char(v), char(v >> 8), char(v >> 16), char(v >> 24)}; };
    out += le16(static_cast<uint16_t>(std::size(entries)));
    for (const auto &e : entries) {
        const uint32_t value = e[0] == 256 ? width : e[0] == 257 || e[0] == 278 ? height : e[1];
        out += le16(e[0]) + le16(4) + le32(1) + le32(value);
    }
    return out + le32(0);
}

// A JPEG start of image, a baseline frame header declaring width x height and the
// start of a scan, with no tables and no scan data.
std::string jpeg_header(uint16_t width, uint16_t height)
{
    std::string sof("\xff\xd8\xff\xc0\x00\x11\x08", 7);
    sof += {char(height >> 8), char(height), char(width >> 8), char(width)};
    sof += std::string("\x03\x01\x22\x00\x02\x11\x01\x03\x11\x01", 10);
    sof += std::string("\xff\xda\x00\x0c\x03\x01\x00\x02\x11\x03\x11\x00\x3f\x00", 14);
    return sof;
}

// A valid 16x16 grey progressive JPEG of `scans` scans at most: the DC by successive
// approximation, then every AC coefficient alone, each in five bit levels.
std::string jpeg_of_many_scans(int max_scans)
{
    std::vector<jpeg_scan_info> script;
    auto scan = [&](int ss, int se, int ah, int al) { script.push_back({1, {0, 0, 0, 0}, ss, se, ah, al}); };
    scan(0, 0, 0, 10);
    for (int al = 10; al > 0; --al)
        scan(0, 0, al, al - 1);
    for (int k = 1; k <= 63; ++k) {
        scan(k, k, 0, 4);
        for (int al = 4; al > 0; --al)
            scan(k, k, al, al - 1);
    }
    script.resize(std::min<size_t>(script.size(), static_cast<size_t>(max_scans)));
    jpeg_compress_struct info;
    jpeg_error_mgr errors;
    info.err = jpeg_std_error(&errors);
    jpeg_create_compress(&info);
    unsigned char *buffer = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&info, &buffer, &size);
    info.image_width = 16;
    info.image_height = 16;
    info.input_components = 1;
    info.in_color_space = JCS_GRAYSCALE;
    jpeg_set_defaults(&info);
    info.scan_info = script.data();
    info.num_scans = static_cast<int>(script.size());
    jpeg_start_compress(&info, TRUE);
    JSAMPLE row[16];
    for (int y = 0; y < 16; ++y) {
        for (int x = 0; x < 16; ++x)
            row[x] = static_cast<JSAMPLE>(x * 16 + y);
        JSAMPROW rows[1] = {row};
        jpeg_write_scanlines(&info, rows, 1);
    }
    jpeg_finish_compress(&info);
    jpeg_destroy_compress(&info);
    std::string out(reinterpret_cast<char *>(buffer), size);
    std::free(buffer);
    return out;
}

class ImageInput : public ::testing::Test {
protected:
    ImageInput()
    {
        char pattern[] = "image-input-XXXXXX";
        const std::string base = (fs::temp_directory_path() / pattern).string();
        std::string dir = base;
        dir_ = mkdtemp(dir.data());
    }
    ~ImageInput() override { fs::remove_all(dir_); }

    // The reader's message for a file of these bytes ("" when it reads).
    std::string message_for(const std::string &name, const std::string &bytes)
    {
        const std::string path = (fs::path(dir_) / name).string();
        std::ofstream(path, std::ios::binary) << bytes;
        try {
            imageops::read_image(path);
        } catch (const imageops::Error &e) {
            const std::string message = e.what();
            EXPECT_EQ(message.rfind(path, 0), 0u) << "names the file: " << message;
            EXPECT_EQ(message.find('\n'), std::string::npos) << "one line: " << message;
            return message;
        }
        return "";
    }

    std::string dir_;
};

TEST_F(ImageInput, DeclaredSizesPastTheLimitsAreRefusedFromTheHeader)
{
    struct Case {
        const char *name;
        std::string bytes;
        const char *message;
    };
    const Case cases[] = {
        {"wide.png", png_header(100000, 10), "100000x10 pixels is too large"},
        {"huge.png", png_header(60000, 60000), "60000x60000 pixels is too large"},
        {"huge.tif", tiff_header(70000, 70000), "70000x70000 pixels is too large"},
        {"tall.tif", tiff_header(1, 4000000), "1x4000000 pixels is too large"},
        {"huge.jpg", jpeg_header(60000, 60000), "60000x60000 pixels is too large"},
        {"widest.jpg", jpeg_header(65535, 8), ""},
        // Within the side limits, past the default pixel limit: refused before the
        // decoder runs over data that is not there.
        {"long.jpg", jpeg_header(65500, 4096), "65500x4096 pixels is too large"},
        // Within every limit, but the file is far too short for the pixels declared.
        {"short.png", png_header(8000, 8000), "truncated PNG file"},
        {"short.tif", tiff_header(8000, 8000), "truncated TIFF file"},
        {"short.ppm", "P6\n8000 8000\n255\n", "truncated PNM file"},
        {"empty.png", png_header(0, 0), ""},
        {"empty.tif", tiff_header(0, 0), ""},
        {"empty.jpg", jpeg_header(0, 0), ""},
    };
    for (const Case &c : cases) {
        const std::string message = message_for(c.name, c.bytes);
        EXPECT_NE(message, "") << c.name << " was read";
        EXPECT_NE(message.find(c.message), std::string::npos) << c.name << ": " << message;
    }
}

TEST_F(ImageInput, ProgressiveJpegOfTooManyScansIsRefused)
{
    // Each scan is a pass over the whole image: thousands of tiny ones keep a decoder
    // busy for minutes on a file of a few kilobytes.
    EXPECT_EQ(message_for("scans-256.jpg", jpeg_of_many_scans(256)), "");
    const std::string message = message_for("scans-326.jpg", jpeg_of_many_scans(1000));
    EXPECT_NE(message.find("more than 256 scans"), std::string::npos) << message;
}

TEST_F(ImageInput, AFileCutAnywhereIsRefused)
{
    // Every cut point of a small file of every format the tool writes, and for JPEG
    // also with the end-of-image marker put back after the cut (libjpeg pads such a
    // file with grey and only warns).
    imageops::Image image = imageops::make_image(19, 13, imageops::Colour::rgb, false);
    for (size_t i = 0; i < image.pixels.size(); ++i)
        image.pixels[i] = static_cast<uint8_t>(i * 7 + i / 57);
    for (auto format : {imageops::FileFormat::png, imageops::FileFormat::jpeg, imageops::FileFormat::tiff,
                        imageops::FileFormat::pnm, imageops::FileFormat::webp}) {
        const std::vector<uint8_t> whole = imageops::encode_image(image, format, "whole");
        int accepted = 0;
        for (size_t cut = 1; cut < whole.size(); ++cut) {
            std::vector<uint8_t> bytes(whole.begin(), whole.begin() + cut);
            for (bool marked : {false, true}) {
                // (A cut in the end marker itself, with the marker put back, is the whole file.)
                if (marked && (format != imageops::FileFormat::jpeg || cut >= whole.size() - 2))
                    continue;
                if (marked) {
                    bytes.push_back(0xff);
                    bytes.push_back(0xd9);
                }
                try {
                    imageops::decode_image(bytes, "cut");
                    ++accepted;
                } catch (const imageops::Error &) {
                }
            }
        }
        EXPECT_EQ(accepted, 0) << "format " << static_cast<int>(format) << ", " << whole.size() << " bytes";
    }
}

TEST_F(ImageInput, PaletteImageReadsAsItsColours)
{
    const std::string path = fs::path(FUZZ_CORPUS_DIR) / "image_reader" / "seed-palette.png";
    const imageops::Image image = imageops::read_image(path);
    ASSERT_EQ(image.width, 4);
    ASSERT_EQ(image.height, 2);
    ASSERT_EQ(image.colour, imageops::Colour::rgb);
    ASSERT_FALSE(image.alpha);
    // Indices 0 1 2 3 / 3 2 1 0 into red, green, blue, grey 9.
    const std::vector<uint8_t> want = {255, 0, 0, 0, 255, 0, 0, 0, 255, 9, 9, 9,
                                       9,   9, 9, 0, 0,   255, 0, 255, 0, 255, 0, 0};
    EXPECT_EQ(image.pixels, want);
}

TEST_F(ImageInput, CommittedReaderInputsGiveAnImageOrOneLineError)
{
    fuzz::throw_on_failure = true;
    const fs::path corpus = fs::path(FUZZ_CORPUS_DIR) / "image_reader";
    int inputs = 0;
    for (const auto &entry : fs::directory_iterator(corpus)) {
        std::ifstream in(entry.path(), std::ios::binary);
        const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        try {
            fuzz_image_reader(reinterpret_cast<const uint8_t *>(bytes.data()), bytes.size());
        } catch (const std::exception &e) {
            ADD_FAILURE() << entry.path().filename() << ": " << e.what();
        }
        ++inputs;
    }
    EXPECT_GT(inputs, 0);
}

} // namespace
