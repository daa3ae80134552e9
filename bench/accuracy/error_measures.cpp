/*
 * Measures how far one real-valued image lies from another. sample_error walks the samples once to
 * get the largest and mean absolute difference and a PSNR. colour_error sends both CMYK images
 * through one ICC profile to Lab with littleCMS and reports the CIEDE2000 mean, 99th percentile
 * and maximum. Both functions check the shapes of their inputs before reading any sample.
 */
#include "error_measures.h"

#include <lcms2.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>

namespace accuracy {

SampleError sample_error(const RealImage &a, const RealImage &b)
{
    if (a.width != b.width || a.height != b.height || a.channels != b.channels)
        throw std::invalid_argument("results of different sizes");
    SampleError e;
    double sum = 0, squares = 0;
    for (size_t i = 0; i < a.samples.size(); ++i) {
        double d = std::fabs(a.samples[i] - b.samples[i]);
        e.max_abs = std::max(e.max_abs, d);
        sum += d;
        squares += d * d;
    }
    double n = static_cast<double>(a.samples.size());
    e.mean_abs = sum / n;
    // squares / n is the mean squared error, so an MSE of 1 gives 10 * log10(65025), about 48.1
    // dB; identical inputs would divide by zero and get infinity instead.
    e.psnr = squares == 0 ? std::numeric_limits<double>::infinity() : 10 * std::log10(255.0 * 255.0 / (squares / n));
    return e;
}

namespace {

std::vector<cmsCIELab> to_lab(const RealImage &cmyk, const std::vector<uint8_t> &profile)
{
    cmsHPROFILE printer = cmsOpenProfileFromMem(profile.data(), static_cast<cmsUInt32Number>(profile.size()));
    if (printer == nullptr)
        throw std::runtime_error("littleCMS cannot read the CMYK profile");
    cmsHPROFILE lab = cmsCreateLab4Profile(nullptr);
    // Colorimetric on the way back: the ink as the profile measures it.
    cmsHTRANSFORM t = cmsCreateTransform(printer, TYPE_CMYK_DBL, lab, TYPE_Lab_DBL, INTENT_RELATIVE_COLORIMETRIC, 0);
    cmsCloseProfile(printer);
    cmsCloseProfile(lab);
    if (t == nullptr)
        throw std::runtime_error("littleCMS cannot build the CMYK to Lab transform");
    std::vector<double> ink(cmyk.samples.size());
    // RealImage holds ink on a 0 .. 255 scale, while littleCMS's double CMYK format takes percent,
    // so 255 becomes 100.
    for (size_t i = 0; i < ink.size(); ++i)
        ink[i] = cmyk.samples[i] / 2.55;
    size_t n = size_t(cmyk.width) * cmyk.height;
    std::vector<cmsCIELab> out(n);
    cmsDoTransform(t, ink.data(), out.data(), static_cast<cmsUInt32Number>(n));
    cmsDeleteTransform(t);
    return out;
}

} // namespace

ColourError colour_error(const RealImage &a, const RealImage &b, const std::vector<uint8_t> &profile)
{
    if (a.width != b.width || a.height != b.height || a.channels != 4 || b.channels != 4)
        throw std::invalid_argument("colour difference of images that are not CMYK of one size");
    std::vector<cmsCIELab> la = to_lab(a, profile), lb = to_lab(b, profile);
    std::vector<double> de(la.size());
    double sum = 0;
    for (size_t i = 0; i < la.size(); ++i)
        sum += de[i] = cmsCIE2000DeltaE(&la[i], &lb[i], 1, 1, 1);
    ColourError e;
    e.mean = sum / de.size();
    std::sort(de.begin(), de.end());
    // Nearest-rank percentile on the sorted list: for 995328 pixels the index is 985374.
    e.p99 = de[std::min(de.size() - 1, static_cast<size_t>(de.size() * 0.99))];
    e.max = de.back();
    return e;
}

} // namespace accuracy
