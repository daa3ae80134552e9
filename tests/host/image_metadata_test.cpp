// What files say about their pictures: orientation (EXIF and TIFF's tag) applied the
// same way for every format and layout, and the profile, EXIF, XMP and resolution
// carried through every format that holds them.
#include "colour_cube.h"
#include "error.h"
#include "exif_data.h"
#include "image_file.h"
#include "orientation.h"
#include "test_files.h"

#include <cstdio>
#include <cstring>
#include <tiffio.h>

using namespace imageops;
using test::ScratchDir;

namespace {

// The smallest EXIF: a big-endian TIFF structure whose one directory holds
// Orientation (0x0112, SHORT, 1).
std::vector<uint8_t> exif_with(int orientation)
{
    // The bytes follow TIFF's layout: "MM" for big-endian, 42, the first directory at offset 8,
    // one entry (tag 0x0112, type 3, count 1) whose four-byte value field holds the SHORT in its
    // first two bytes, then a zero offset ending the directory chain. Only the low byte is set, so
    // orientation must fit in 0..255; the tests use 1..8.
    return {'M', 'M', 0, 42, 0, 0, 0, 8, 0, 1, 0x01, 0x12, 0, 3, 0, 0, 0, 1, 0, uint8_t(orientation), 0, 0, 0, 0, 0, 0};
}

// 3x2 RGB, every pixel distinct: stored rows (0 1 2) (3 4 5), pixel n = (n*40, 0, 0).
Image stored_pixels()
{
    // Red steps by 40 from 0 to 200, so every value fits in a byte and divides back to its pixel
    // number exactly.
    Image image = make_image(3, 2, Colour::rgb, false);
    for (int n = 0; n < 6; ++n)
        image.pixels[n * 3] = static_cast<uint8_t>(n * 40);
    return image;
}

// The pixel numbers of an image made from stored_pixels, row after row.
std::vector<int> numbers(const Image &image)
{
    std::vector<int> out;
    // Stepping by channels() reads only the first (red) sample of each pixel, so the count is
    // right whatever the channel count; red 120 gives pixel 3.
    for (size_t i = 0; i < image.pixels.size(); i += image.channels())
        out.push_back(image.pixels[i] / 40);
    return out;
}

// exif_directory: where the file says its EXIF directory is, 0 for none.
void write_tiff_oriented(const std::string &path, const Image &image, int orientation, uint16_t planar,
                         uint64_t exif_directory = 0)
{
    TIFF *t = TIFFOpen(path.c_str(), "w");
    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, uint32_t(image.width));
    TIFFSetField(t, TIFFTAG_IMAGELENGTH, uint32_t(image.height));
    TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 3);
    TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
    TIFFSetField(t, TIFFTAG_PLANARCONFIG, planar);
    TIFFSetField(t, TIFFTAG_ORIENTATION, uint16_t(orientation));
    // The EXIF directory field is written only when asked for, so every other file carries no EXIF
    // pointer at all.
    if (exif_directory)
        TIFFSetField(t, TIFFTAG_EXIFIFD, exif_directory);
    if (planar == PLANARCONFIG_CONTIG) {
        for (int y = 0; y < image.height; ++y)
            TIFFWriteScanline(t, const_cast<uint8_t *>(image.row(y)), uint32_t(y), 0);
    } else {
        // libtiff takes separate planes whole, one after another.
        std::vector<uint8_t> plane(image.width);
        // Every row of red, then every row of green, then blue: sample s of each pixel is gathered
        // into plane, so for s = 0 row 0 becomes {0, 40, 80}.
        for (uint16_t s = 0; s < 3; ++s)
            for (int y = 0; y < image.height; ++y) {
                for (int x = 0; x < image.width; ++x)
                    plane[x] = image.row(y)[x * 3 + s];
                TIFFWriteScanline(t, plane.data(), uint32_t(y), s);
            }
    }
    TIFFClose(t);
}

// One entry of libexif's, its value given as the bytes of its format in Intel order.
void add_entry(ExifData *data, ExifIfd ifd, ExifTag tag, ExifFormat format, const std::vector<uint8_t> &value)
{
    ExifEntry *e = exif_entry_new();
    e->tag = tag;
    e->format = format;
    e->size = static_cast<unsigned>(value.size());
    // The count of values follows from the byte count: one RATIONAL pair is 8 bytes, giving 1; the
    // three latitude pairs give 3; ASCII "N" with its terminator gives 2.
    e->components = e->size / exif_format_get_size(format);
    e->data = static_cast<unsigned char *>(std::malloc(e->size)); // libexif's default allocator frees it
    std::memcpy(e->data, value.data(), e->size);
    exif_content_add_entry(data->ifd[ifd], e);
    // The content holds its own reference once the entry is added, so dropping this one leaves the
    // directory as the entry's owner.
    exif_entry_unref(e);
}

// The terminating NUL is kept, as EXIF ASCII counts include it.
std::vector<uint8_t> text(const char *s) { return std::vector<uint8_t>(s, s + std::strlen(s) + 1); }

// Each pair is written numerator then denominator, each as four little-endian bytes, to match the
// Intel byte order camera_exif sets: {1, 60} gives 01 00 00 00 3C 00 00 00.
std::vector<uint8_t> fractions(std::initializer_list<std::pair<uint32_t, uint32_t>> values)
{
    std::vector<uint8_t> out;
    for (auto [n, d] : values)
        for (uint32_t v : {n, d})
            for (int i = 0; i < 4; ++i)
                out.push_back(static_cast<uint8_t>(v >> (8 * i)));
    return out;
}

// A camera's EXIF: descriptive tags in the first directory, exposure in the EXIF
// directory, a position in the GPS one.
std::vector<uint8_t> camera_exif(int orientation)
{
    ExifDataPtr data(exif_data_new());
    // With this option unset, libexif leaves the entries as added instead of adding or changing
    // tags to meet the specification.
    exif_data_unset_option(data.get(), EXIF_DATA_OPTION_FOLLOW_SPECIFICATION);
    exif_data_set_byte_order(data.get(), EXIF_BYTE_ORDER_INTEL);
    add_entry(data.get(), EXIF_IFD_0, EXIF_TAG_MAKE, EXIF_FORMAT_ASCII, text("Acme"));
    add_entry(data.get(), EXIF_IFD_0, EXIF_TAG_MODEL, EXIF_FORMAT_ASCII, text("Rocket 1"));
    add_entry(data.get(), EXIF_IFD_0, EXIF_TAG_DATE_TIME, EXIF_FORMAT_ASCII, text("2024:05:06 07:08:09"));
    // A SHORT in Intel order puts the low byte first.
    add_entry(data.get(), EXIF_IFD_0, EXIF_TAG_ORIENTATION, EXIF_FORMAT_SHORT, {uint8_t(orientation), 0});
    add_entry(data.get(), EXIF_IFD_EXIF, EXIF_TAG_DATE_TIME_ORIGINAL, EXIF_FORMAT_ASCII, text("2024:05:06 07:08:00"));
    add_entry(data.get(), EXIF_IFD_EXIF, EXIF_TAG_EXPOSURE_TIME, EXIF_FORMAT_RATIONAL, fractions({{1, 60}}));
    add_entry(data.get(), EXIF_IFD_EXIF, EXIF_TAG_FNUMBER, EXIF_FORMAT_RATIONAL, fractions({{28, 10}}));
    add_entry(data.get(), EXIF_IFD_EXIF, EXIF_TAG_ISO_SPEED_RATINGS, EXIF_FORMAT_SHORT, {200, 0});
    // The GPS tag is cast because add_entry takes an ExifTag.
    add_entry(data.get(), EXIF_IFD_GPS, static_cast<ExifTag>(EXIF_TAG_GPS_LATITUDE_REF), EXIF_FORMAT_ASCII, text("N"));
    add_entry(data.get(), EXIF_IFD_GPS, static_cast<ExifTag>(EXIF_TAG_GPS_LATITUDE), EXIF_FORMAT_RATIONAL,
              fractions({{51, 1}, {30, 1}, {1234, 100}}));
    return save_exif(data.get());
}

// The value of each of camera_exif's tags as libexif tells it ("1/60 sec.", "f/2.8").
std::vector<std::string> camera_fields(const std::vector<uint8_t> &exif)
{
    // The order matters to callers: index 4 is the exposure time that the travel test checks
    // against "1/60 sec.".
    const std::pair<ExifIfd, int> tags[] = {
        {EXIF_IFD_0, EXIF_TAG_MAKE},
        {EXIF_IFD_0, EXIF_TAG_MODEL},
        {EXIF_IFD_0, EXIF_TAG_DATE_TIME},
        {EXIF_IFD_EXIF, EXIF_TAG_DATE_TIME_ORIGINAL},
        {EXIF_IFD_EXIF, EXIF_TAG_EXPOSURE_TIME},
        {EXIF_IFD_EXIF, EXIF_TAG_FNUMBER},
        {EXIF_IFD_EXIF, EXIF_TAG_ISO_SPEED_RATINGS},
        {EXIF_IFD_GPS, EXIF_TAG_GPS_LATITUDE_REF},
        {EXIF_IFD_GPS, EXIF_TAG_GPS_LATITUDE},
    };
    // If the bytes do not load, data is null and every field reads "(none)".
    ExifDataPtr data = load_exif(exif);
    std::vector<std::string> out;
    for (auto [ifd, tag] : tags) {
        ExifEntry *e = data ? exif_content_get_entry(data->ifd[ifd], static_cast<ExifTag>(tag)) : nullptr;
        // A missing entry yields "(none)" instead of failing, so a dropped tag shows up as a
        // mismatch in the compared vectors.
        char value[256] = "(none)";
        if (e)
            exif_entry_get_value(e, value, sizeof value);
        out.push_back(value);
    }
    return out;
}

std::string command_output(const std::string &command)
{
    std::string out;
    FILE *p = popen(command.c_str(), "r");
    char buffer[4096];
    // Reading stops at the first zero-length read; if popen failed the loop never runs and the
    // output is empty, so the later searches simply fail.
    for (size_t n; p && (n = std::fread(buffer, 1, sizeof buffer, p)) > 0;)
        out.append(buffer, n);
    if (p)
        pclose(p);
    return out;
}

} // namespace

TEST(ImageOrientation, EveryOrientationTurnsUprightAlike)
{
    // What a viewer shows for the stored rows (0 1 2) (3 4 5) under each orientation.
    const std::vector<int> upright[] = {
        {0, 1, 2, 3, 4, 5}, {2, 1, 0, 5, 4, 3}, {5, 4, 3, 2, 1, 0}, {3, 4, 5, 0, 1, 2},
        {0, 3, 1, 4, 2, 5}, {3, 0, 4, 1, 5, 2}, {5, 2, 4, 1, 3, 0}, {2, 5, 1, 4, 0, 3},
    };
    ScratchDir dir;
    // The files are rewritten under the same names for each orientation, so every read sees that
    // round's data.
    for (int o = 1; o <= 8; ++o) {
        Image with_exif = stored_pixels();
        with_exif.exif = exif_with(o);
        write_image(dir.file("exif.png"), with_exif);
        write_image(dir.file("exif.webp"), with_exif);
        write_tiff_oriented(dir.file("contig.tif"), stored_pixels(), o, PLANARCONFIG_CONTIG);
        write_tiff_oriented(dir.file("planar.tif"), stored_pixels(), o, PLANARCONFIG_SEPARATE);
        // The WebP file is left out of the pixel comparison and checked only for its turned width
        // below.
        for (const char *name : {"exif.png", "contig.tif", "planar.tif"}) {
            Image read = read_image(dir.file(name));
            EXPECT_EQ(numbers(read), upright[o - 1]) << name << " orientation " << o;
            // Orientations 5 to 8 swap the axes, so the 3x2 stored image reads as 2 wide.
            EXPECT_EQ(read.width, o >= 5 ? 2 : 3) << name << " orientation " << o;
            EXPECT_EQ(read.orientation, 1);
            EXPECT_EQ(exif_orientation(read.exif), 1) << "recorded as upright once turned";
        }
        Image webp = read_image(dir.file("exif.webp"));
        EXPECT_EQ(webp.width, o >= 5 ? 2 : 3) << "webp orientation " << o;
        // With orientation not applied, the pixels stay as stored, the orientation is reported as
        // read and the EXIF comes back byte for byte.
        ReadOptions as_stored;
        as_stored.apply_orientation = false;
        Image kept = read_image(dir.file("exif.png"), as_stored);
        EXPECT_EQ(numbers(kept), upright[0]);
        EXPECT_EQ(kept.orientation, o);
        EXPECT_EQ(kept.exif, exif_with(o));
    }
}

TEST(ImageOrientation, JpegExifOrientationAgreesWithImageMagick)
{
    // The test is skipped, not failed, where ImageMagick is absent.
    if (std::system("convert -version > /dev/null 2>&1") != 0)
        GTEST_SKIP() << "ImageMagick's convert is not installed";
    ScratchDir dir;
    Image photo = read_image(test::sample("rocket.jpg"));
    photo.exif = exif_with(6);
    WriteOptions fine;
    fine.quality = 95;
    write_image(dir.file("six.jpg"), photo, fine);
    // ImageMagick's upright result is written as PPM, so comparing it adds no further lossy step.
    std::string command = "convert " + dir.file("six.jpg") + " -auto-orient " + dir.file("peer.ppm");
    ASSERT_EQ(std::system(command.c_str()), 0);
    Image ours = read_image(dir.file("six.jpg"));
    Image peer = read_image(dir.file("peer.ppm"));
    ASSERT_EQ(ours.width, peer.width);
    ASSERT_EQ(ours.height, peer.height);
    // Orientation 6 swaps the axes, so the upright width is the photo's height.
    EXPECT_EQ(ours.width, photo.height);
    int worst = 0;
    // The sizes were asserted equal above, so both pixel buffers have the same length.
    for (size_t i = 0; i < ours.pixels.size(); ++i)
        worst = std::max(worst, std::abs(int(ours.pixels[i]) - int(peer.pixels[i])));
    EXPECT_LE(worst, 2) << "the same decoder, turned the same way";
}

TEST(ImageMetadata, ProfileExifXmpAndResolutionSurviveEveryFormatThatHoldsThem)
{
    ScratchDir dir;
    Image image = test::pattern_image(12, 9, Colour::rgb, false);
    std::string profile = test::read_bytes("/usr/share/color/icc/ghostscript/rommrgb.icc");
    image.icc_profile.assign(profile.begin(), profile.end());
    // Checked after assigning, so a missing profile file stops the test before any format is
    // tried.
    ASSERT_FALSE(image.icc_profile.empty()) << "Ghostscript's ROMM-RGB profile (libgs-common)";
    image.exif = exif_with(1);
    image.xmp = "<x:xmpmeta xmlns:x='adobe:ns:meta/'/>";
    image.resolution = {300, 150};
    // The ICC profile is compared for every case; TIFF's case leaves EXIF unchecked and WebP's
    // case leaves resolution unchecked.
    struct Case {
        const char *name;
        bool exif, xmp, resolution;
    } cases[] = {{"m.png", true, true, true},
                 {"m.jpg", true, true, true},
                 {"m.tif", false, true, true},
                 {"m.webp", true, true, false}};
    for (const auto &c : cases) {
        write_image(dir.file(c.name), image);
        Image back = read_image(dir.file(c.name));
        EXPECT_EQ(back.icc_profile, image.icc_profile) << c.name;
        if (c.exif) {
            EXPECT_EQ(back.exif, image.exif) << c.name;
        }
        if (c.xmp) {
            EXPECT_EQ(back.xmp, image.xmp) << c.name;
        }
        if (c.resolution) {
            // A tolerance of 0.1 absorbs rounding when the resolution passes through a format's
            // own units.
            EXPECT_NEAR(back.resolution.x, 300, 0.1) << c.name;
            EXPECT_NEAR(back.resolution.y, 150, 0.1) << c.name;
        }
    }
}

TEST(ImageMetadata, TurningSwapsTheResolutionAndResetsTheExifOrientation)
{
    Image image = stored_pixels();
    image.resolution = {300, 150};
    image.exif = exif_with(6);
    Image upright = turned_upright(image, 6);
    // A quarter turn swaps the axes, so 300 by 150 becomes 150 by 300.
    EXPECT_EQ(upright.resolution, (Resolution{150, 300}));
    EXPECT_EQ(exif_orientation(exif_with_orientation(image.exif, 1)), 1);
    // Setting the orientation to 1 above returned new bytes; the image's own EXIF still says 6.
    EXPECT_EQ(exif_orientation(image.exif), 6);
}

TEST(ImageMetadata, EmbeddedProfilesReachTheColourWorkFromEveryFormat)
{
    // The same ROMM-RGB pixels as PNG, JPEG and TIFF: the conversion to Lab that cmyk
    // starts from takes each file's own profile, so all three agree, and differ from
    // the pixels taken as sRGB.
    ScratchDir dir;
    Image image = test::pattern_image(16, 8, Colour::rgb, false);
    std::string profile = test::read_bytes("/usr/share/color/icc/ghostscript/rommrgb.icc");
    ASSERT_FALSE(profile.empty()) << "Ghostscript's ROMM-RGB profile (libgs-common)";
    image.icc_profile.assign(profile.begin(), profile.end());
    write_image(dir.file("romm.png"), image);
    write_image(dir.file("romm.tif"), image);
    write_image(dir.file("romm.jpg"), image);
    Image png = read_image(dir.file("romm.png")), tif = read_image(dir.file("romm.tif"));
    Image jpg = read_image(dir.file("romm.jpg"));
    EXPECT_EQ(jpg.icc_profile, image.icc_profile);
    // Both files carry the same profile, so their Lab values must agree; the JPEG is checked only
    // for keeping the profile byte for byte.
    EXPECT_EQ(lab_from_image(png, png.icc_profile), lab_from_image(tif, tif.icc_profile));
    // An empty profile makes the same pixels be taken as sRGB, which must give different Lab
    // values.
    EXPECT_NE(lab_from_image(png, png.icc_profile), lab_from_image(png, {}));
}

TEST(ImageMetadata, ExifTravelsThroughTiffToEveryFormat)
{
    // A photograph's EXIF (orientation 6) read from JPEG, turned upright, written to
    // TIFF and on to every format that holds EXIF: its fields arrive as they left,
    // the orientation says 1.
    ScratchDir dir;
    Image photo = test::pattern_image(12, 9, Colour::rgb, false);
    photo.exif = camera_exif(6);
    const auto fields = camera_fields(photo.exif);
    // Index 4 is the exposure time in camera_fields' order, confirming libexif parses the bytes
    // built here.
    ASSERT_EQ(fields[4], "1/60 sec.") << "libexif reads the fixture";
    write_image(dir.file("camera.jpg"), photo);
    // Reading the JPEG applies orientation 6, so the TIFF receives upright pixels with the EXIF
    // orientation reset to 1.
    write_image(dir.file("camera.tif"), read_image(dir.file("camera.jpg")));
    Image tif = read_image(dir.file("camera.tif"));
    // The 12x9 pattern turned a quarter becomes 9 wide.
    EXPECT_EQ(tif.width, 9) << "turned on reading the JPEG";
    EXPECT_EQ(camera_fields(tif.exif), fields);
    EXPECT_EQ(exif_orientation(tif.exif), 1);
    for (const char *name : {"again.tif", "out.jpg", "out.png", "out.webp"}) {
        write_image(dir.file(name), tif);
        Image back = read_image(dir.file(name));
        EXPECT_EQ(camera_fields(back.exif), fields) << name;
        EXPECT_EQ(exif_orientation(back.exif), 1) << name;
    }
    // This cross-check runs only where identify is installed; its absence neither skips nor fails
    // the test.
    if (std::system("identify -version > /dev/null 2>&1") == 0) {
        std::string peer = command_output("identify -verbose " + dir.file("camera.tif"));
        // ImageMagick reads a TIFF's EXIF directory through libtiff too (not its GPS one).
        for (const char *line : {"exif:DateTimeOriginal: 2024:05:06 07:08:00", "exif:ExposureTime: 0.0166667",
                                 "exif:FNumber: 2.8", "exif:ISOSpeedRatings: 200", "tiff:make: Acme"})
            EXPECT_NE(peer.find(line), std::string::npos) << "ImageMagick reads " << line << " in\n" << peer;
    }
}

TEST(ImageMetadata, TiffOrientationAloneBecomesExifWhenThePixelsAreKept)
{
    ScratchDir dir;
    write_tiff_oriented(dir.file("six.tif"), stored_pixels(), 6, PLANARCONFIG_CONTIG);
    // Once the pixels are turned upright there is no orientation left to record, and this file has
    // no EXIF of its own.
    EXPECT_TRUE(read_image(dir.file("six.tif")).exif.empty()) << "turned upright: nothing to say";
    ReadOptions as_stored;
    as_stored.apply_orientation = false;
    Image kept = read_image(dir.file("six.tif"), as_stored);
    // The TIFF orientation tag read as kept must reach each of these formats as an EXIF
    // orientation of 6.
    for (const char *name : {"six.png", "six.webp", "six.jpg"}) {
        write_image(dir.file(name), kept);
        Image back = read_image(dir.file(name), as_stored);
        EXPECT_EQ(exif_orientation(back.exif), 6) << name;
        EXPECT_EQ(back.orientation, 6) << name;
        // A default read of the same file applies the orientation, so 3 wide becomes 2.
        EXPECT_EQ(read_image(dir.file(name)).width, 2) << name << " turns for readers that apply it";
    }
}

TEST(ImageMetadata, TiffWhoseExifDirectoryIsPastItsEndIsRefused)
{
    ScratchDir dir;
    // An EXIF directory offset of 1 << 20 points far past the end of this small file.
    write_tiff_oriented(dir.file("bad.tif"), stored_pixels(), 1, PLANARCONFIG_CONTIG, uint64_t(1) << 20);
    try {
        read_image(dir.file("bad.tif"));
        // Reached only if read_image returns instead of throwing.
        ADD_FAILURE() << "accepted";
    } catch (const Error &e) {
        // The message must name the file and say why it was refused.
        EXPECT_NE(std::string(e.what()).find("bad.tif: corrupt TIFF file (its EXIF directory cannot be read)"),
                  std::string::npos)
            << e.what();
    }
}
