/*
 * Lists the benchmarked operations, each as a name, a call into the modules and, where one exists,
 * a peer that does the same job in another library. The kernels and lcms_cmyk are shared with the
 * accuracy references and report. The OpenCV peers wrap Image buffers as cv::Mat views and copy
 * their results back into new Images. Peers are attached after the list is built by matching
 * names, so a renamed operation loses its peer.
 */
#include "bench_operations.h"

#include "kernels.h"
#include "operations.h"
#include "shear_tables.h"

#include <lcms2.h>

#include <cmath>
#include <numbers>
#include <stdexcept>

#ifdef IMAGEOPS_BENCH_OPENCV
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#endif

namespace bench {

using imageops::Image;
using imageops::ModuleSet;

const std::vector<double> &convolve3x3_kernel()
{
    // Function-local static, so the reference returned lives for the whole run; the convolve
    // lambdas below capture it by reference. Its entries sum to 1.
    static const std::vector<double> k = {0, -1, 0, -1, 5, -1, 0, -1, 0};
    return k;
}

const std::vector<double> &convolve5x5_kernel()
{
    // Outer product of 1 4 6 4 1 with itself, summing to 256; the reference and the OpenCV peer
    // divide by that sum.
    static const std::vector<double> k = {1, 4,  6,  4,  1, 4, 16, 24, 16, 4, 6, 24, 36,
                                          24, 6, 4, 16, 24, 16, 4, 1, 4,  6,  4, 1};
    return k;
}

Image lcms_cmyk(const Image &image, const std::vector<uint8_t> &cmyk_profile)
{
    cmsHPROFILE srgb = cmsCreate_sRGBProfile();
    cmsHPROFILE printer = cmsOpenProfileFromMem(cmyk_profile.data(), static_cast<cmsUInt32Number>(cmyk_profile.size()));
    if (printer == nullptr)
        throw std::runtime_error("littleCMS cannot read the CMYK profile");
    // Perceptual, as cmyk_reference uses, so this peer and the reference share profile and intent
    // and differ in precision.
    cmsHTRANSFORM t = cmsCreateTransform(srgb, TYPE_RGB_8, printer, TYPE_CMYK_8, INTENT_PERCEPTUAL, 0);
    cmsCloseProfile(srgb);
    cmsCloseProfile(printer);
    if (t == nullptr)
        throw std::runtime_error("littleCMS cannot build the sRGB to CMYK transform");
    Image out = imageops::make_image(image.width, image.height, imageops::Colour::cmyk, false);
    // TYPE_RGB_8 reads the input as three bytes per pixel, packed without padding.
    cmsDoTransform(t, image.pixels.data(), out.pixels.data(), static_cast<cmsUInt32Number>(size_t(image.width) * image.height));
    cmsDeleteTransform(t);
    return out;
}

#ifdef IMAGEOPS_BENCH_OPENCV
namespace {

cv::Mat view(const Image &image)
{
    // No copy is made: the Mat shares the Image's bytes, and the const_cast only satisfies
    // cv::Mat's constructor; image_of writes through such a view.
    return cv::Mat(image.height, image.width, CV_8UC(image.channels()), const_cast<uint8_t *>(image.pixels.data()));
}

Image image_of(const cv::Mat &m, const Image &like)
{
    Image out = imageops::make_image(m.cols, m.rows, like.colour, like.alpha);
    cv::Mat dst = view(out);
    // out was made with m's size and like's channels, so when m has that many channels copyTo
    // writes into out's own buffer.
    m.copyTo(dst);
    return out;
}

// The window comes from imageops::gaussian_taps, so OpenCV's kernel size follows that function for
// the same sigma.
int gaussian_size(double sigma) { return imageops::gaussian_taps(sigma); }

Image cv_blur(const Image &image, double sigma)
{
    cv::Mat out;
    int k = gaussian_size(sigma);
    cv::GaussianBlur(view(image), out, cv::Size(k, k), sigma, sigma, cv::BORDER_REPLICATE);
    return image_of(out, image);
}

Image cv_convolve(const Image &image, const std::vector<double> &kernel)
{
    int d = kernel.size() == 9 ? 3 : 5;
    double sum = 0;
    for (double v : kernel)
        sum += v;
    cv::Mat k(d, d, CV_32F);
    // OpenCV filters with the kernel as given, so it is divided by its sum here, in float.
    for (int i = 0; i < d * d; ++i)
        k.at<float>(i / d, i % d) = static_cast<float>(kernel[i] / sum);
    cv::Mat out;
    cv::filter2D(view(image), out, -1, k, cv::Point(-1, -1), 0, cv::BORDER_REPLICATE);
    return image_of(out, image);
}

Image cv_sharpen(const Image &image)
{
    cv::Mat blurred, out;
    int k = gaussian_size(sharpen_sigma);
    cv::GaussianBlur(view(image), blurred, cv::Size(k, k), sharpen_sigma, sharpen_sigma, cv::BORDER_REPLICATE);
    double a = sharpen_amount / 100.0;
    // (1 + a) * source - a * blurred equals source + a * (source - blurred), saturated to 8 bits
    // by addWeighted.
    cv::addWeighted(view(image), 1 + a, blurred, -a, 0, out);
    return image_of(out, image);
}

Image cv_resize(const Image &image, int width, int height, int interpolation)
{
    cv::Mat out;
    cv::resize(view(image), out, cv::Size(width, height), 0, 0, interpolation);
    return image_of(out, image);
}

Image cv_shear(const Image &image)
{
    double shift = std::tan(shear_degrees * std::numbers::pi / 180);
    int dst_width = imageops::sheared_width(image.width, image.height, shift);
    // Row y moves by shift * (y - middle row), the sheared area centred.
    cv::Mat m = (cv::Mat_<double>(2, 3) << 1, shift, (dst_width - image.width) / 2.0 - shift * (image.height - 1) / 2.0,
                 0, 1, 0);
    cv::Mat out;
    // Without WARP_INVERSE_MAP the matrix maps source to destination: x' = x + shift * y +
    // (dst_width - width) / 2 - shift * (height - 1) / 2. That is the same placement as
    // shear_reference, with 255 around it as that reference's background.
    cv::warpAffine(view(image), out, m, cv::Size(dst_width, image.height), cv::INTER_CUBIC, cv::BORDER_CONSTANT,
                   cv::Scalar::all(255));
    return image_of(out, image);
}

} // namespace
#endif

std::vector<BenchOperation> bench_operations(const std::vector<uint8_t> &cmyk_profile)
{
    std::vector<BenchOperation> ops;
    auto blur = [](double sigma) {
        // sigma is captured by value, since the returned callable outlives the factory call.
        return [sigma](ModuleSet &m, const Image &im) {
            imageops::BlurOptions o;
            o.sigma = sigma;
            return imageops::blur(m, im, o);
        };
    };
    auto convolve = [](const std::vector<double> &kernel) {
        // Captures the kernel by reference; both kernels passed in are function-local statics that
        // outlive the list.
        return [&kernel](ModuleSet &m, const Image &im) {
            imageops::ConvolveOptions o;
            o.kernel = kernel;
            return imageops::convolve(m, im, o);
        };
    };
    auto resize = [](double factor) {
        return [factor](ModuleSet &m, const Image &im) {
            imageops::ResizeOptions o;
            // Rounded the same way as reference_of and the OpenCV resize peer, so all three
            // results share one size and can be compared.
            o.width = static_cast<int>(std::lround(im.width * factor));
            o.height = static_cast<int>(std::lround(im.height * factor));
            o.filter = imageops::Filter::lanczos3;
            return imageops::resize(m, im, o);
        };
    };
    ops.push_back({"blur_sigma2", blur(short_blur_sigma), {}, {}});
    ops.push_back({"blur_sigma8", blur(long_blur_sigma), {}, {}});
    ops.push_back({"convolve3x3", convolve(convolve3x3_kernel()), {}, {}});
    ops.push_back({"convolve5x5", convolve(convolve5x5_kernel()), {}, {}});
    ops.push_back({"sharpen", [](ModuleSet &m, const Image &im) {
                       imageops::SharpenOptions o;
                       o.sigma = sharpen_sigma;
                       o.amount = sharpen_amount;
                       return imageops::sharpen(m, im, o);
                   }, {}, {}});
    ops.push_back({"resize_half", resize(0.5), {}, {}});
    ops.push_back({"resize_double", resize(2.0), {}, {}});
    ops.push_back({"shear10", [](ModuleSet &m, const Image &im) {
                       imageops::ShearOptions o;
                       o.angle = shear_degrees;
                       return imageops::shear(m, im, o);
                   }, {}, {}});
    // Without a profile there is no cmyk entry at all, so the report skips it; the lambdas copy
    // the profile, so it need not outlive the argument.
    if (!cmyk_profile.empty())
        ops.push_back({"cmyk",
                       [cmyk_profile](ModuleSet &m, const Image &im) {
                           imageops::CmykOptions o;
                           o.output_profile = cmyk_profile;
                           return imageops::to_cmyk(m, im, o);
                       },
                       "littleCMS cmsDoTransform",
                       [cmyk_profile](const Image &im) { return lcms_cmyk(im, cmyk_profile); }});
#ifdef IMAGEOPS_BENCH_OPENCV
    for (BenchOperation &op : ops) {
        if (op.name == "blur_sigma2" || op.name == "blur_sigma8") {
            double sigma = op.name == "blur_sigma2" ? short_blur_sigma : long_blur_sigma;
            op.peer_name = "GaussianBlur";
            // sigma is a local of this iteration, so it is captured by value.
            op.peer = [sigma](const Image &im) { return cv_blur(im, sigma); };
        } else if (op.name == "convolve3x3" || op.name == "convolve5x5") {
            const auto &k = op.name == "convolve3x3" ? convolve3x3_kernel() : convolve5x5_kernel();
            op.peer_name = "filter2D";
            op.peer = [&k](const Image &im) { return cv_convolve(im, k); };
        } else if (op.name == "sharpen") {
            op.peer_name = "GaussianBlur+addWeighted";
            op.peer = cv_sharpen;
        } else if (op.name == "resize_half") {
            // The half-size peer uses OpenCV's area averaging and the double-size peer uses
            // Lanczos-4, so these rows compare against filters other than Lanczos-3.
            op.peer_name = "resize INTER_AREA";
            op.peer = [](const Image &im) {
                return cv_resize(im, static_cast<int>(std::lround(im.width * 0.5)),
                                 static_cast<int>(std::lround(im.height * 0.5)), cv::INTER_AREA);
            };
        } else if (op.name == "resize_double") {
            op.peer_name = "resize INTER_LANCZOS4";
            op.peer = [](const Image &im) { return cv_resize(im, im.width * 2, im.height * 2, cv::INTER_LANCZOS4); };
        } else if (op.name == "shear10") {
            op.peer_name = "warpAffine INTER_CUBIC";
            op.peer = cv_shear;
        }
    }
#endif
    // The order of this list is the order of the report's rows.
    return ops;
}

} // namespace bench
