// The colour cube against littleCMS's own transform, the Lab encoding and the
// Lab conversion's paths.
#include "colour_cube.h"
#include "error.h"
#include "image_file.h"
#include "lab_shaper.h"
#include "test_files.h"

#include <cmath>
#include <filesystem>
#include <lcms2.h>
#include <random>

using namespace imageops;

TEST(ColourCube, EntriesAreThePrinterProfileAtEachGridPoint)
{
    // A missing printer profile skips the checks rather than failing them.
    if (!std::filesystem::exists(test::printer_profile()))
        GTEST_SKIP() << "no CMYK profile (install libgs-common)";
    auto profile = read_profile(test::printer_profile());
    for (Intent intent : {Intent::perceptual, Intent::relative}) {
        auto cube = build_colour_cube(profile, intent);
        // 143748 bytes is 33 x 33 x 33 grid points (35937) times 4 CMYK bytes.
        ASSERT_EQ(cube.size(), 143748u);
        cmsHPROFILE lab = cmsCreateLab4Profile(nullptr);
        cmsHPROFILE printer = cmsOpenProfileFromMem(profile.data(), static_cast<cmsUInt32Number>(profile.size()));
        // The reference goes from littleCMS's Lab v4 in doubles straight to 8-bit CMYK with the
        // same intent, so each cube entry must equal one transform of its grid point.
        cmsHTRANSFORM t = cmsCreateTransform(lab, TYPE_Lab_DBL, printer, TYPE_CMYK_8,
                                             intent == Intent::perceptual ? INTENT_PERCEPTUAL : INTENT_RELATIVE_COLORIMETRIC, 0);
        // Grid points on every axis's ends and inside, so that a swapped axis or
        // channel shows.
        for (int i : {0, 5, 16, 32})
            for (int j : {0, 9, 16, 31})
                for (int k : {2, 16, 25, 32}) {
                    // Grid index n stands for 8n on each axis: L is 8i on a 0 to 255 scale
                    // rescaled to 0 to 100, a and b are 8j - 128 and 8k - 128; i = 32 gives L =
                    // 256 x 100 / 255, about 100.4, and j = 16 gives a = 0.
                    double value[3] = {8.0 * i * 100 / 255, 8.0 * j - 128, 8.0 * k - 128};
                    uint8_t cmyk[4];
                    cmsDoTransform(t, value, cmyk, 1);
                    // Entries run with L slowest: strides are 4356 = 33 x 33 x 4 bytes per L step,
                    // 132 = 33 x 4 per a step and 4 per b step.
                    const uint8_t *entry = &cube[4356 * i + 132 * j + 4 * k];
                    for (int c = 0; c < 4; ++c)
                        EXPECT_EQ(entry[c], cmyk[c]) << "entry " << i << "," << j << "," << k << " channel " << c;
                }
        // The transform is freed before the profiles it was built from.
        cmsDeleteTransform(t);
        cmsCloseProfile(printer);
        cmsCloseProfile(lab);
    }
}

TEST(ColourCube, RefusesProfilesThatAreNotCmyk)
{
    cmsHPROFILE srgb = cmsCreate_sRGBProfile();
    cmsUInt32Number size = 0;
    // The first call with a null buffer only reports the size; the second fills a buffer of that
    // size.
    cmsSaveProfileToMem(srgb, nullptr, &size);
    std::vector<uint8_t> bytes(size);
    cmsSaveProfileToMem(srgb, bytes.data(), &size);
    cmsCloseProfile(srgb);
    // A valid profile that is RGB is refused, as are 300 bytes that are not a profile at all.
    EXPECT_THROW(build_colour_cube(bytes, Intent::perceptual), Error);
    EXPECT_THROW(build_colour_cube(std::vector<uint8_t>(300, 7), Intent::perceptual), Error);
    EXPECT_THROW(read_profile("/nonexistent/printer.icc"), Error);
    EXPECT_THROW(parse_intent("vivid"), Error);
}

TEST(LabPlanes, EncodeLightnessToFullRangeAndOpponentsAround128)
{
    struct Case {
        double lab[3];
        uint8_t encoded[3];
    } cases[] = {{{100, 0, 0}, {255, 128, 128}}, {{0, -128, 127}, {0, 0, 255}}, {{50, 10.4, -10.6}, {128, 138, 117}},
                 {{120, -300, 300}, {255, 0, 255}}};
    for (const auto &c : cases) {
        uint8_t out[3];
        // L from 0 to 100 maps to 0 to 255 and a, b are offset by 128, each rounded and clamped:
        // 50 gives 127.5, rounded to 128; 10.4 gives 138.4, so 138; -10.6 gives 117.4, so 117; and
        // 120, -300, 300 clamp to 255, 0, 255.
        encode_lab(c.lab, out);
        for (int i = 0; i < 3; ++i)
            EXPECT_EQ(out[i], c.encoded[i]) << c.lab[0] << "," << c.lab[1] << "," << c.lab[2];
    }
    // sRGB white and black are neutral; pure red has a positive a.
    Image rgb = make_image(3, 1, Colour::rgb, false);
    uint8_t px[] = {255, 255, 255, 0, 0, 0, 255, 0, 0};
    std::copy(px, px + 9, rgb.pixels.begin());
    // An empty profile means sRGB; the result holds L, a, b for each pixel in turn, so white is at
    // 0 to 2, black's L at 3 and red's a at 7.
    auto lab = lab_from_image(rgb, {});
    EXPECT_NEAR(lab[0], 255, 1);
    EXPECT_NEAR(lab[1], 128, 1);
    EXPECT_NEAR(lab[2], 128, 1);
    EXPECT_NEAR(lab[3], 0, 1);
    // Red's a must exceed 188, that is above 60 once the 128 offset is taken off.
    EXPECT_GT(lab[7], 128 + 60);
}

namespace {

// Lab as the tool used to reach it: littleCMS in floating point, each value
// rounded to the 8-bit encoding. profile empty: sRGB.
std::vector<uint8_t> exact_lab(const Image &image, const std::vector<uint8_t> &profile)
{
    cmsHPROFILE source = profile.empty() ? cmsCreate_sRGBProfile()
                                         : cmsOpenProfileFromMem(profile.data(), cmsUInt32Number(profile.size()));
    cmsHPROFILE lab = cmsCreateLab4Profile(nullptr);
    // 8-bit RGB in and doubles out, so the only rounding in the reference is the one encode_lab
    // does.
    cmsHTRANSFORM t = cmsCreateTransform(source, TYPE_RGB_8, lab, TYPE_Lab_DBL, INTENT_RELATIVE_COLORIMETRIC, 0);
    std::vector<uint8_t> out(size_t(image.width) * image.height * 3);
    for (int i = 0; i < image.width * image.height; ++i) {
        double v[3];
        // Pixels are read as width x height packed RGB triples, so the image must be RGB without
        // alpha.
        cmsDoTransform(t, &image.pixels[size_t(i) * 3], v, 1);
        encode_lab(v, &out[size_t(i) * 3]);
    }
    cmsDeleteTransform(t);
    cmsCloseProfile(source);
    cmsCloseProfile(lab);
    return out;
}

// Sampler for cmsStageSampleCLut16bit: the cargo is the sRGB-to-Lab transform, each grid node is
// converted in 16 bits, and returning nonzero lets sampling go on.
int sample_srgb_as_lab(const cmsUInt16Number in[], cmsUInt16Number out[], void *transform)
{
    cmsDoTransform(transform, in, out, 1);
    return 1;
}

// An RGB profile that is not a matrix-shaper: sRGB sampled into a 17-point
// RGB-to-Lab table.
std::vector<uint8_t> table_based_rgb_profile()
{
    cmsHPROFILE srgb = cmsCreate_sRGBProfile(), lab = cmsCreateLab4Profile(nullptr);
    cmsHTRANSFORM t = cmsCreateTransform(srgb, TYPE_RGB_16, lab, TYPE_Lab_16, INTENT_RELATIVE_COLORIMETRIC, 0);
    cmsHPROFILE profile = cmsCreateProfilePlaceholder(nullptr);
    cmsSetProfileVersion(profile, 4.3);
    cmsSetDeviceClass(profile, cmsSigInputClass);
    cmsSetColorSpace(profile, cmsSigRgbData);
    cmsSetPCS(profile, cmsSigLabData);
    cmsPipeline *pipeline = cmsPipelineAlloc(nullptr, 3, 3);
    // 17 points per axis, 3 inputs and 3 outputs; this table alone forms the AToB0 pipeline, so
    // the profile carries no colorant or curve tags to build a matrix-shaper from.
    cmsStage *clut = cmsStageAllocCLut16bit(nullptr, 17, 3, 3, nullptr);
    cmsStageSampleCLut16bit(clut, sample_srgb_as_lab, t, 0);
    cmsPipelineInsertStage(pipeline, cmsAT_END, clut);
    cmsWriteTag(profile, cmsSigAToB0Tag, pipeline);
    // The media white point is D50, the illuminant of the Lab connection space.
    cmsWriteTag(profile, cmsSigMediaWhitePointTag, cmsD50_XYZ());
    cmsUInt32Number size = 0;
    // Same two-call pattern as above: size first, then the bytes.
    cmsSaveProfileToMem(profile, nullptr, &size);
    std::vector<uint8_t> bytes(size);
    cmsSaveProfileToMem(profile, bytes.data(), &size);
    cmsPipelineFree(pipeline);
    cmsCloseProfile(profile);
    cmsDeleteTransform(t);
    cmsCloseProfile(srgb);
    cmsCloseProfile(lab);
    return bytes;
}

} // namespace

TEST(LabPlanes, WithinOneLevelOfTheExactConversionForEveryKindOfProfile)
{
    // Every grey and every primary and secondary ramp, and a photograph.
    Image ramp = make_image(256, 7, Colour::rgb, false);
    for (int x = 0; x < 256; ++x)
        for (int r = 0; r < 7; ++r)
            for (int c = 0; c < 3; ++c)
                ramp.row(r)[x * 3 + c] = ((r + 1) >> c) & 1 ? uint8_t(x) : 0;
    // sRGB (the empty profile) and the table-based profile always; the ROMM RGB profile only where
    // it is installed.
    std::vector<std::vector<uint8_t>> profiles = {{}, table_based_rgb_profile()};
    const char *romm = "/usr/share/color/icc/ghostscript/rommrgb.icc";
    if (std::filesystem::exists(romm))
        profiles.push_back(read_profile(romm));
    for (const auto &profile : profiles) {
        for (const Image &image : {ramp, read_image(test::sample("chelsea.png"))}) {
            auto fast = lab_from_image(image, profile);
            auto exact = exact_lab(image, profile);
            int worst = 0;
            for (size_t i = 0; i < fast.size(); ++i)
                worst = std::max(worst, std::abs(fast[i] - exact[i]));
            EXPECT_LE(worst, 1) << "profile of " << profile.size() << " bytes, image " << image.width;
        }
    }
}

namespace {

// A shaper with sRGB's curve and the given colorants (sRGB's, adapted to D50, by
// default).
LabShaper shaper_with(std::array<std::array<double, 3>, 3> colorants = {{{0.4361, 0.2225, 0.0139},
                                                                          {0.3851, 0.7169, 0.0971},
                                                                          {0.1431, 0.0606, 0.7141}}})
{
    std::array<std::array<float, 256>, 3> linear;
    for (int v = 0; v < 256; ++v) {
        double s = v / 255.0;
        // The sRGB transfer curve, linear below 0.04045 and a 2.4 power above, one table shared by
        // all three channels.
        float l = float(s <= 0.04045 ? s / 12.92 : std::pow((s + 0.055) / 1.055, 2.4));
        linear[0][v] = linear[1][v] = linear[2][v] = l;
    }
    return LabShaper(linear, colorants);
}

} // namespace

TEST(LabPlanes, WidePathsGiveTheBytesOfAPixelAtATime)
{
    using Wide = size_t (*)(const LabShaper::Tables &, const uint8_t *, size_t, size_t, uint8_t *, uint8_t *,
                            uint8_t *);
    std::vector<std::pair<const char *, Wide>> paths;
#if defined(__x86_64__)
    // Each path is run only where the processor reports its instructions; the AVX-512 path needs
    // both the F and BW sets.
    if (__builtin_cpu_supports("avx2"))
        paths.emplace_back("avx2", convert_lab_avx2);
    if (__builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw"))
        paths.emplace_back("avx512", convert_lab_avx512);
#endif
    if (paths.empty())
        GTEST_SKIP() << "no wide path on this processor";
    // sRGB, and colorants that take X past the white and Z below 0, so that both
    // ends of f and the clamps of every channel are crossed.
    std::vector<LabShaper> shapers = {shaper_with(),
                                      shaper_with({{{0.9, 0.2, -0.05}, {0.5, 0.7, 0.1}, {0.2, 0.1, 0.8}}})};
    // A fixed seed, so a failing input comes back on every run.
    std::mt19937 random(7);
    // Step 3 is packed RGB; step 4 has a fourth byte per pixel that must be skipped. Counts run
    // from 0, which a wide path must leave whole, up to thousands.
    for (size_t step : {3, 4})
        for (size_t n : {0, 9, 17, 18, 333, 4099}) {
            // Exactly n pixels, so that a read past the last one is a sanitizer error.
            std::vector<uint8_t> rgb(n * step);
            for (auto &v : rgb)
                v = uint8_t(random());
            // With three or more pixels the first eight bytes are 255s then 0s, giving a white
            // first pixel and zero samples just after it for either step.
            if (n >= 3)
                std::copy_n(std::array<uint8_t, 8>{255, 255, 255, 255, 0, 0, 0, 0}.data(), 8, rgb.data());
            for (const LabShaper &shaper : shapers)
                for (const auto &[name, wide] : paths) {
                    std::vector<uint8_t> want(n * 3), got(n * 3);
                    // convert_each, pixel by pixel, is the reference.
                    shaper.convert_each(rgb.data(), step, n, want.data(), want.data() + n, want.data() + 2 * n);
                    size_t done = wide(shaper.tables(), rgb.data(), step, n, got.data(), got.data() + n,
                                       got.data() + 2 * n);
                    EXPECT_LE(done, n);
                    // At most 18 pixels may be left to the scalar finish: done + 18 must reach n.
                    EXPECT_GE(done + 16 + 2, n) << "a wide path left more than one run";
                    // The rest from done on is finished by convert_each, so got matches want only
                    // if the wide part and the scalar tail together give the same bytes.
                    shaper.convert_each(rgb.data() + done * step, step, n - done, got.data() + done,
                                        got.data() + n + done, got.data() + 2 * n + done);
                    EXPECT_EQ(got, want) << name << ", step " << step << ", " << n << " pixels";
                }
        }
    // Another step has no wide path.
    uint8_t five[5 * 20] = {};
    uint8_t out[3 * 20];
    for (const auto &[name, wide] : paths)
        EXPECT_EQ(wide(shapers[0].tables(), five, 5, 20, out, out + 20, out + 40), 0u) << name;
}
