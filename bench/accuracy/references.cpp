/*
 * Computes the double-precision reference of each benchmarked operation from an 8-bit image.
 * Samples are copied to doubles, filtered with exactly sampled Gaussian, Lanczos-3, Catmull-Rom or
 * plain kernels, and clamped to 0 .. 255 but never rounded. The Gaussian and Lanczos references
 * share resample, which applies one weight set per output index along rows or columns with edge
 * replication. Shear instead reads outside the image as a background value, and the CMYK reference
 * is littleCMS's floating-point transform.
 */
#include "references.h"

#include <lcms2.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <numbers>
#include <stdexcept>

namespace accuracy {

RealImage make_real(int width, int height, int channels)
{
    RealImage r;
    r.width = width;
    r.height = height;
    r.channels = channels;
    r.samples.assign(size_t(width) * height * channels, 0.0);
    return r;
}

RealImage real_from(const imageops::Image &image)
{
    // Each byte becomes a double; the samples stay interleaved in the source's order.
    RealImage r = make_real(image.width, image.height, image.channels());
    std::copy(image.pixels.begin(), image.pixels.end(), r.samples.begin());
    return r;
}

namespace {

void clamp_samples(RealImage &r)
{
    for (double &v : r.samples)
        v = std::clamp(v, 0.0, 255.0);
}

// One output sample's weights over source indices first .. first + size - 1.
struct Weights {
    int first;
    std::vector<double> w;
};

// Resamples along x (horizontal) or y with one weight set per output index; a
// source index outside the image takes the edge sample.
RealImage resample(const RealImage &src, bool horizontal, int out_count, const std::function<Weights(int)> &weights)
{
    // Only the resampled axis changes size; the other axis keeps the source's size.
    RealImage out = horizontal ? make_real(out_count, src.height, src.channels) : make_real(src.width, out_count, src.channels);
    int n = horizontal ? src.width : src.height;
    for (int o = 0; o < out_count; ++o) {
        Weights wt = weights(o);
        int lines = horizontal ? src.height : src.width;
        for (int line = 0; line < lines; ++line)
            for (int c = 0; c < src.channels; ++c) {
                double sum = 0;
                for (size_t k = 0; k < wt.w.size(); ++k) {
                    // Taps that fall off either end read the first or last sample, which is how
                    // the separable references replicate edges.
                    int i = std::clamp(wt.first + static_cast<int>(k), 0, n - 1);
                    sum += wt.w[k] * (horizontal ? src.at(i, line, c) : src.at(line, i, c));
                }
                if (horizontal)
                    out.at(o, line, c) = sum;
                else
                    out.at(line, o, c) = sum;
            }
    }
    return out;
}

std::vector<double> gaussian_kernel(double sigma)
{
    // Cut at three sigma on each side: sigma 2 gives h = 6 and 13 taps, sigma 8 gives h = 24 and
    // 49 taps; dividing by the sum makes the taps add to 1 despite the cut.
    int h = static_cast<int>(std::ceil(3 * sigma));
    std::vector<double> k(2 * h + 1);
    double sum = 0;
    for (int i = -h; i <= h; ++i)
        sum += k[i + h] = std::exp(-i * i / (2 * sigma * sigma));
    for (double &v : k)
        v /= sum;
    return k;
}

RealImage separable(const RealImage &src, const std::vector<double> &k)
{
    int h = static_cast<int>(k.size() / 2);
    // The same kernel is centred on each output index, so output o reads source o - h .. o + h.
    auto centred = [&](int o) { return Weights{o - h, k}; };
    return resample(resample(src, true, src.width, centred), false, src.height, centred);
}

double lanczos3(double x)
{
    x = std::fabs(x);
    // The limit of the formula at 0, which would otherwise compute 0 / 0.
    if (x < 1e-12)
        return 1;
    if (x >= 3)
        return 0;
    double px = std::numbers::pi * x;
    return 3 * std::sin(px) * std::sin(px / 3) / (px * px);
}

std::function<Weights(int)> lanczos_weights(int in_count, int out_count)
{
    // step is the number of source samples per output sample; s widens the filter by the reduction
    // factor when reducing and stays 1 when enlarging.
    double step = double(in_count) / out_count;
    double s = std::max(1.0, step);
    return [step, s](int o) {
        // Pixel centres are aligned: halving (step 2, s 2) puts output 0 at c = 0.5 with taps at
        // -5 .. 6; doubling (step 0.5, s 1) puts it at c = -0.25 with taps at -3 .. 2.
        double c = (o + 0.5) * step - 0.5;
        int first = static_cast<int>(std::floor(c - 3 * s)) + 1;
        int last = static_cast<int>(std::ceil(c + 3 * s)) - 1;
        Weights wt{first, {}};
        double sum = 0;
        for (int i = first; i <= last; ++i) {
            wt.w.push_back(lanczos3((i - c) / s));
            sum += wt.w.back();
        }
        // Normalised so that a flat area keeps its level after the window is cut to whole taps.
        for (double &v : wt.w)
            v /= sum;
        return wt;
    };
}

double catmull_rom(double x)
{
    x = std::fabs(x);
    // Catmull-Rom cubic: at any fractional position, the four taps around it add to 1.
    if (x < 1)
        return 1.5 * x * x * x - 2.5 * x * x + 1;
    if (x < 2)
        return -0.5 * x * x * x + 2.5 * x * x - 4 * x + 2;
    return 0;
}

} // namespace

RealImage gaussian_reference(const imageops::Image &image, double sigma)
{
    RealImage r = separable(real_from(image), gaussian_kernel(sigma));
    clamp_samples(r);
    return r;
}

RealImage convolve_reference(const imageops::Image &image, const std::vector<double> &kernel)
{
    // Kernels of 9 entries are taken as 3 x 3; anything else is taken as 5 x 5.
    int d = kernel.size() == 9 ? 3 : 5, h = d / 2;
    double sum = 0;
    for (double v : kernel)
        sum += v;
    // A kernel summing to 0 is applied undivided rather than divided by zero.
    if (sum == 0)
        sum = 1;
    RealImage src = real_from(image), out = make_real(image.width, image.height, src.channels);
    for (int y = 0; y < image.height; ++y)
        for (int x = 0; x < image.width; ++x)
            for (int c = 0; c < src.channels; ++c) {
                double v = 0;
                // The kernel is row-major (row j, column i) and centred on (x, y); out-of-range
                // positions are clamped to the edge.
                for (int j = 0; j < d; ++j)
                    for (int i = 0; i < d; ++i)
                        v += kernel[j * d + i] * src.at(std::clamp(x + i - h, 0, image.width - 1),
                                                        std::clamp(y + j - h, 0, image.height - 1), c);
                out.at(x, y, c) = v / sum;
            }
    clamp_samples(out);
    return out;
}

RealImage sharpen_reference(const imageops::Image &image, double sigma, double amount)
{
    RealImage src = real_from(image);
    RealImage blurred = separable(src, gaussian_kernel(sigma));
    // With amount 1 (sharpen_amount 100), a sample of 100 whose blur is 90 becomes 110.
    for (size_t i = 0; i < src.samples.size(); ++i)
        blurred.samples[i] = src.samples[i] + amount * (src.samples[i] - blurred.samples[i]);
    clamp_samples(blurred);
    return blurred;
}

RealImage lanczos3_reference(const imageops::Image &image, int out_width, int out_height)
{
    RealImage src = real_from(image);
    RealImage rows = resample(src, true, out_width, lanczos_weights(image.width, out_width));
    RealImage out = resample(rows, false, out_height, lanczos_weights(image.height, out_height));
    clamp_samples(out);
    return out;
}

RealImage shear_reference(const imageops::Image &image, double shift, int dst_width, double background)
{
    int ch = image.channels();
    RealImage out = make_real(dst_width, image.height, ch);
    for (int y = 0; y < image.height; ++y) {
        // Where source x = 0 of row y lands: half the width gained, which centres the sheared
        // area, plus the row's shift from the middle row, so the middle row moves only by the
        // centring.
        double offset = (dst_width - image.width) / 2.0 + shift * (y - (image.height - 1) / 2.0);
        for (int x = 0; x < dst_width; ++x) {
            double u = x - offset;
            int base = static_cast<int>(std::floor(u));
            for (int c = 0; c < ch; ++c) {
                double v = 0;
                for (int i = base - 1; i <= base + 2; ++i) {
                    // Positions outside the row read the background, not the edge sample, so the
                    // triangles the shear opens are filled with it.
                    double s = i >= 0 && i < image.width ? image.row(y)[i * ch + c] : background;
                    v += catmull_rom(u - i) * s;
                }
                out.at(x, y, c) = v;
            }
        }
    }
    clamp_samples(out);
    return out;
}

RealImage cmyk_reference(const imageops::Image &image, const std::vector<uint8_t> &profile)
{
    cmsHPROFILE srgb = cmsCreate_sRGBProfile();
    cmsHPROFILE printer = cmsOpenProfileFromMem(profile.data(), static_cast<cmsUInt32Number>(profile.size()));
    if (printer == nullptr)
        throw std::runtime_error("littleCMS cannot read the CMYK profile");
    cmsHTRANSFORM t = cmsCreateTransform(srgb, TYPE_RGB_DBL, printer, TYPE_CMYK_DBL, INTENT_PERCEPTUAL, 0);
    cmsCloseProfile(srgb);
    cmsCloseProfile(printer);
    if (t == nullptr)
        throw std::runtime_error("littleCMS cannot build the floating-point transform");
    size_t n = size_t(image.width) * image.height;
    int ch = image.channels();
    std::vector<double> rgb(n * 3);
    // Only the first three channels of each pixel are read, scaled to 0 .. 1 as TYPE_RGB_DBL
    // expects.
    for (size_t i = 0; i < n; ++i)
        for (int c = 0; c < 3; ++c)
            rgb[i * 3 + c] = image.pixels[i * ch + c] / 255.0;
    RealImage out = make_real(image.width, image.height, 4);
    cmsDoTransform(t, rgb.data(), out.samples.data(), static_cast<cmsUInt32Number>(n));
    cmsDeleteTransform(t);
    // The transform wrote CMYK in percent; multiplying by 2.55 returns it to the 0 .. 255 scale of
    // the other results.
    for (double &v : out.samples)
        v = std::clamp(v * 2.55, 0.0, 255.0); // ink in percent
    return out;
}

} // namespace accuracy
