/*
 * Opens ICC profiles with littleCMS, samples a CMYK output profile over a 33 by 33 by 33 Lab grid,
 * and converts grey or RGB images to 8-bit Lab planes. A thread-local error handler keeps
 * littleCMS's first message after each clear, and thrown errors end with it in brackets. Profiles
 * and transforms sit in unique_ptrs with closers, so each throw releases what was opened.
 * LabConverter picks its path once, at construction: a LabShaper for matrix-shaper profiles, else
 * a littleCMS transform, which convert then uses row by row.
 */
#include "colour_cube.h"

#include "error.h"
#include "lab_shaper.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <fstream>
#include <iterator>
#include <lcms2.h>
#include <memory>

namespace imageops {

namespace {

// Thread-local so conversions on separate threads each keep their own message; it is cleared
// before each call whose failure gets reported.
thread_local std::string lcms_message;

void lcms_error(cmsContext, cmsUInt32Number, const char *text)
{
    // Only the first message since the last clear is kept; later ones are ignored until the next
    // clear.
    if (lcms_message.empty())
        lcms_message = text;
}

// littleCMS's first complaint in brackets, to end a message with; empty when none.
std::string lcms_detail() { return lcms_message.empty() ? std::string() : " (" + lcms_message + ")"; }

// Deleters for the unique_ptrs, so a profile or transform is released on every exit path,
// including throws.
struct ProfileCloser {
    void operator()(void *p) const { cmsCloseProfile(p); }
};
struct TransformCloser {
    void operator()(void *t) const { cmsDeleteTransform(t); }
};
using ProfilePtr = std::unique_ptr<void, ProfileCloser>;
using TransformPtr = std::unique_ptr<void, TransformCloser>;

ProfilePtr open_profile(const std::vector<uint8_t> &bytes, const char *what)
{
    // The handler is installed before each open; clearing the message here makes lcms_detail
    // report only complaints about this profile.
    cmsSetLogErrorHandler(lcms_error);
    lcms_message.clear();
    ProfilePtr profile(cmsOpenProfileFromMem(bytes.data(), static_cast<cmsUInt32Number>(bytes.size())));
    if (!profile)
        throw Error(std::string("the ") + what + " profile cannot be read" + lcms_detail());
    return profile;
}

cmsUInt32Number lcms_intent(Intent intent)
{
    switch (intent) {
    case Intent::perceptual: return INTENT_PERCEPTUAL;
    case Intent::relative: return INTENT_RELATIVE_COLORIMETRIC;
    case Intent::saturation: return INTENT_SATURATION;
    case Intent::absolute: return INTENT_ABSOLUTE_COLORIMETRIC;
    }
    // Reached only for a value outside the four enumerators.
    return INTENT_PERCEPTUAL;
}

} // namespace

Intent parse_intent(const std::string &name)
{
    if (name == "perceptual")
        return Intent::perceptual;
    if (name == "relative")
        return Intent::relative;
    if (name == "saturation")
        return Intent::saturation;
    if (name == "absolute")
        return Intent::absolute;
    throw Error("unknown intent '" + name + "' (perceptual, relative, saturation, absolute)");
}

// Grid point i stands for the 8-bit value 8 i; e.g. i = 32 gives 256, so L* is about 100.39 and
// the opponent axis is +128, both just past the encodable range.
double cube_lightness(int i) { return 8.0 * i * 100.0 / 255.0; }
double cube_opponent(int i) { return 8.0 * i - 128.0; }

void encode_lab(const double lab[3], uint8_t out[3])
{
    // Inverse of the 8-bit encoding: L* 50 gives 127.5, which lround takes to 128; a* -128 gives
    // 0.
    double v[3] = {lab[0] * 255.0 / 100.0, lab[1] + 128.0, lab[2] + 128.0};
    for (int c = 0; c < 3; ++c)
        out[c] = static_cast<uint8_t>(std::clamp(std::lround(v[c]), 0L, 255L));
}

std::vector<uint8_t> read_profile(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw Error(path + ": cannot open the profile");
    // The extra parentheses keep the first argument from being parsed as a function declaration.
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // An ICC profile starts with a 128-byte header, so a shorter file cannot be one.
    if (bytes.size() < 128)
        throw Error(path + ": not an ICC profile (too short)");
    return bytes;
}

std::vector<uint8_t> build_colour_cube(const std::vector<uint8_t> &output_profile, Intent intent)
{
    ProfilePtr printer = open_profile(output_profile, "output");
    if (cmsGetColorSpace(printer.get()) != cmsSigCmykData)
        throw Error("the output profile is not a CMYK profile");
    ProfilePtr lab(cmsCreateLab4Profile(nullptr));
    lcms_message.clear();
    TransformPtr transform(cmsCreateTransform(lab.get(), TYPE_Lab_DBL, printer.get(), TYPE_CMYK_8,
                                              lcms_intent(intent), 0));
    if (!transform)
        throw Error("the output profile cannot convert from Lab with this intent" + lcms_detail());
    // k runs fastest, so point (i, j, k) is pixel (i * 33 + j) * 33 + k; at 4 output bytes each
    // that is offset 4356 i + 132 j + 4 k.
    std::vector<double> grid(size_t(cube_points) * cube_points * cube_points * 3);
    size_t n = 0;
    for (int i = 0; i < cube_points; ++i)
        for (int j = 0; j < cube_points; ++j)
            for (int k = 0; k < cube_points; ++k) {
                grid[n++] = cube_lightness(i);
                grid[n++] = cube_opponent(j);
                grid[n++] = cube_opponent(k);
            }
    std::vector<uint8_t> cube(cube_bytes);
    // 35937 pixels of 4 bytes each fill cube_bytes exactly.
    cmsDoTransform(transform.get(), grid.data(), cube.data(), cube_points * cube_points * cube_points);
    return cube;
}

namespace {

// The profile's matrix and tone curves, when it is a matrix-shaper profile.
std::unique_ptr<LabShaper> shaper_of(void *profile)
{
    // A null result sends LabConverter to the littleCMS transform instead.
    if (!cmsIsMatrixShaper(profile))
        return nullptr;
    const cmsTagSignature colorant_tags[3] = {cmsSigRedColorantTag, cmsSigGreenColorantTag, cmsSigBlueColorantTag};
    const cmsTagSignature curve_tags[3] = {cmsSigRedTRCTag, cmsSigGreenTRCTag, cmsSigBlueTRCTag};
    std::array<std::array<float, 256>, 3> linear;
    std::array<std::array<double, 3>, 3> colorants;
    for (int c = 0; c < 3; ++c) {
        auto *xyz = static_cast<const cmsCIEXYZ *>(cmsReadTag(profile, colorant_tags[c]));
        auto *curve = static_cast<const cmsToneCurve *>(cmsReadTag(profile, curve_tags[c]));
        if (xyz == nullptr || curve == nullptr)
            return nullptr;
        colorants[c] = {xyz->X, xyz->Y, xyz->Z};
        // Curve sampled at v / 255, so byte 255 evaluates the curve at 1.0.
        for (int v = 0; v < 256; ++v)
            linear[c][v] = cmsEvalToneCurveFloat(curve, float(v) / 255.0f);
    }
    return std::make_unique<LabShaper>(linear, colorants);
}

} // namespace

LabConverter::LabConverter(const std::vector<uint8_t> &input_profile)
{
    // An empty input profile means the built-in sRGB profile.
    ProfilePtr source = input_profile.empty() ? ProfilePtr(cmsCreate_sRGBProfile()) : open_profile(input_profile, "input");
    if (cmsGetColorSpace(source.get()) != cmsSigRgbData)
        throw Error("the input profile is not an RGB profile");
    // On this path transform_ stays null, which the destructor checks.
    shaper_ = shaper_of(source.get());
    if (shaper_)
        return;
    ProfilePtr lab(cmsCreateLab4Profile(nullptr));
    // Any other profile: 8-bit input lets littleCMS precalculate the whole
    // conversion as a table; 16-bit Lab out keeps that table's rounding well below
    // the 8-bit step.
    transform_ = cmsCreateTransform(source.get(), TYPE_RGB_8, lab.get(), TYPE_Lab_16, INTENT_RELATIVE_COLORIMETRIC,
                                    cmsFLAGS_HIGHRESPRECALC);
    if (transform_ == nullptr)
        throw Error("the input profile cannot convert to Lab");
}

LabConverter::~LabConverter()
{
    if (transform_ != nullptr)
        cmsDeleteTransform(transform_);
}

void LabConverter::convert(const Image &image, int y0, int rows, uint8_t *L, uint8_t *a, uint8_t *b,
                           size_t stride) const
{
    // Scratch rows allocated once per call and reused for every row.
    std::vector<uint8_t> rgb(size_t(image.width) * 3);
    std::vector<uint16_t> lab(size_t(image.width) * 3);
    int ch = image.channels();
    bool grey = image.colour == Colour::grey;
    for (int y = y0; y < y0 + rows; ++y) {
        const uint8_t *s = image.row(y);
        size_t row = size_t(y - y0) * stride;
        const uint8_t *pixels = s;
        size_t step = size_t(ch);
        // For grey images channel 0 is copied into R, G and B.
        if (grey || ch < 3) {
            for (int x = 0; x < image.width; ++x)
                for (int c = 0; c < 3; ++c)
                    rgb[x * 3 + c] = s[x * ch + (grey ? 0 : c)];
            pixels = rgb.data();
            step = 3;
        }
        // The shaper takes a pixel step, so RGBA rows go through without repacking.
        if (shaper_) {
            shaper_->convert(pixels, step, size_t(image.width), L + row, a + row, b + row);
            continue;
        }
        // The transform is set up for packed 3-byte RGB, so rows with alpha are repacked first.
        if (step != 3) {
            for (int x = 0; x < image.width; ++x)
                std::copy_n(s + size_t(x) * ch, 3, &rgb[x * 3]);
            pixels = rgb.data();
        }
        cmsDoTransform(transform_, pixels, lab.data(), static_cast<cmsUInt32Number>(image.width));
        // Lab 16 (v4) encodes L* 0..100 and a*, b* -128..127.996 over 0..65535:
        // exactly 257 times the 8-bit encoding, so a division by 257 rounds to it.
        for (int x = 0; x < image.width; ++x) {
            // Adding 128 rounds to nearest: 32896 (128 times 257) becomes 33024 / 257, which
            // truncates to 128; 65535 gives 255.
            L[row + x] = static_cast<uint8_t>((lab[x * 3] + 128) / 257);
            a[row + x] = static_cast<uint8_t>((lab[x * 3 + 1] + 128) / 257);
            b[row + x] = static_cast<uint8_t>((lab[x * 3 + 2] + 128) / 257);
        }
    }
}

std::vector<uint8_t> lab_from_image(const Image &image, const std::vector<uint8_t> &input_profile)
{
    LabConverter converter(input_profile);
    // The three planes lie back to back, n bytes each, with a stride of one image width.
    size_t n = size_t(image.width) * image.height;
    std::vector<uint8_t> planes(n * 3), out(n * 3);
    converter.convert(image, 0, image.height, planes.data(), planes.data() + n, planes.data() + 2 * n,
                      size_t(image.width));
    // Interleaves plane c's pixel i into byte i * 3 + c.
    for (size_t i = 0; i < n; ++i)
        for (int c = 0; c < 3; ++c)
            out[i * 3 + c] = planes[c * n + i];
    return out;
}

} // namespace imageops
