// imageops_accuracy: each operation's result through the modules and the emulated
// coprocessor, against a double-precision reference of the same operation and
// against the peer library (OpenCV, littleCMS for CMYK); the peer against the
// reference too, for scale.
//
//   imageops_accuracy [--megapixels 1] [--photo FILE] [--profile FILE.icc] [--csv FILE]
#include "bench_image.h"
#include "bench_operations.h"
#include "error_measures.h"
#include "references.h"
#include "shear_tables.h"

#include <cmath>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <numbers>
#include <optional>
#include <string>

#ifdef IMAGEOPS_BENCH_OPENCV
#include <opencv2/core.hpp>
#endif

namespace {

using accuracy::RealImage;
using imageops::Image;

// Command-line settings; every option takes one value, and an empty csv means no CSV file is
// written.
struct Settings {
    double megapixels = 1;
    std::string photo = IMAGEOPS_BENCH_PHOTO;
    std::string profile = "/usr/share/color/icc/ghostscript/default_cmyk.icc";
    std::string csv;
};

Settings parse(int argc, char **argv)
{
    Settings s;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        // Options come in pairs, so a lone trailing word, known or not, throws before it is
        // matched.
        if (i + 1 >= argc)
            throw std::runtime_error("unknown option or missing value: " + a);
        std::string v = argv[++i];
        if (a == "--megapixels")
            s.megapixels = std::stod(v);
        else if (a == "--photo")
            s.photo = v;
        else if (a == "--profile")
            s.profile = v;
        else if (a == "--csv")
            s.csv = v;
        else
            throw std::runtime_error("unknown option " + a);
    }
    return s;
}

// Each name that bench_operations produces maps to its reference with the same settings. Output
// sizes are rounded the same way the operations round them, so sample_error sees equal dimensions.
// A name without a branch throws.
RealImage reference_of(const std::string &op, const Image &image, const std::vector<uint8_t> &profile)
{
    if (op == "blur_sigma2")
        return accuracy::gaussian_reference(image, bench::short_blur_sigma);
    if (op == "blur_sigma8")
        return accuracy::gaussian_reference(image, bench::long_blur_sigma);
    if (op == "convolve3x3")
        return accuracy::convolve_reference(image, bench::convolve3x3_kernel());
    if (op == "convolve5x5")
        return accuracy::convolve_reference(image, bench::convolve5x5_kernel());
    if (op == "sharpen")
        return accuracy::sharpen_reference(image, bench::sharpen_sigma, bench::sharpen_amount / 100.0);
    if (op == "resize_half")
        return accuracy::lanczos3_reference(image, static_cast<int>(std::lround(image.width * 0.5)),
                                            static_cast<int>(std::lround(image.height * 0.5)));
    if (op == "resize_double")
        return accuracy::lanczos3_reference(image, image.width * 2, image.height * 2);
    if (op == "shear10") {
        // Degrees become the horizontal shift per row: tan 10 degrees, about 0.176 pixels per row.
        double shift = std::tan(bench::shear_degrees * std::numbers::pi / 180);
        return accuracy::shear_reference(image, shift, imageops::sheared_width(image.width, image.height, shift), 255);
    }
    if (op == "cmyk")
        return accuracy::cmyk_reference(image, profile);
    throw std::runtime_error("no reference for " + op);
}

std::vector<uint8_t> read_file(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    // A missing or unreadable file gives an empty vector rather than an error; main treats that as
    // having no profile.
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

} // namespace

int main(int argc, char **argv)
{
    try {
        Settings settings = parse(argc, argv);
#ifdef IMAGEOPS_BENCH_OPENCV
        // Holds OpenCV to one thread for every peer run in this process.
        cv::setNumThreads(1);
#endif
        std::vector<uint8_t> profile = read_file(settings.profile);
        if (profile.empty())
            std::cerr << "note: no CMYK profile at " << settings.profile << "; cmyk is skipped\n";
        // A 4:3 frame of the requested pixel count, with the width rounded to a multiple of 8: 1
        // megapixel gives sqrt(1333333) = 1154.7, or 144.3 eights, so 1152 x 864.
        int width = static_cast<int>(std::lround(std::sqrt(settings.megapixels * 1e6 * 4 / 3) / 8)) * 8;
        Image image = bench::photograph_at(settings.photo, width, static_cast<int>(std::lround(width * 3.0 / 4)));
        imageops::ModuleSet modules;

        std::ofstream csv;
        if (!settings.csv.empty()) {
            csv.open(settings.csv);
            // The header's nine columns match the rows written below; the three CIEDE2000 columns
            // stay empty for every operation except cmyk.
            csv << "operation,result,against,max_abs,mean_abs,psnr_db,de2000_mean,de2000_p99,de2000_max\n";
        }
        std::printf("%d x %d photograph, 8-bit samples.\n\n", image.width, image.height);
        std::printf("| operation | result | against | max abs | mean abs | PSNR dB | CIEDE2000 mean / p99 / max |\n");
        std::printf("|---|---|---|---|---|---|---|\n");
        // Every operation yields one comparison with the reference, and two more when it has a
        // peer.
        for (const bench::BenchOperation &op : bench::bench_operations(profile)) {
            RealImage modules_result = accuracy::real_from(op.run(modules, image));
            RealImage reference = reference_of(op.name, image, profile);
            std::optional<RealImage> peer;
            if (op.peer)
                peer = accuracy::real_from(op.peer(image));
            struct Pair {
                const char *result, *against;
                const RealImage *a, *b;
            };
            // Pointers into locals of this iteration; the pairs are used only inside it.
            std::vector<Pair> pairs = {{"modules", "double reference", &modules_result, &reference}};
            if (peer) {
                pairs.push_back({"peer", "double reference", &*peer, &reference});
                pairs.push_back({"modules", "peer", &modules_result, &*peer});
            }
            for (const Pair &p : pairs) {
                // Pair labels are fixed strings; "peer" is replaced by the peer's library-call
                // name for the report.
                std::string result = p.result == std::string("peer") ? op.peer_name : "modules";
                accuracy::SampleError e = accuracy::sample_error(*p.a, *p.b);
                std::string colour = "-";
                accuracy::ColourError c;
                if (op.name == "cmyk") {
                    // Only the cmyk results are four-channel, as colour_error requires; it
                    // converts both sides to Lab through the same profile.
                    c = accuracy::colour_error(*p.a, *p.b, profile);
                    char buf[96];
                    std::snprintf(buf, sizeof buf, "%.3f / %.3f / %.3f", c.mean, c.p99, c.max);
                    colour = buf;
                }
                std::printf("| %s | %s | %s | %.2f | %.3f | %.1f | %s |\n", op.name.c_str(), result.c_str(), p.against,
                            e.max_abs, e.mean_abs, e.psnr, colour.c_str());
                // Flushed after each row so the table grows as each operation finishes.
                std::fflush(stdout);
                if (csv.is_open()) {
                    csv << op.name << ',' << result << ',' << p.against << ',' << e.max_abs << ',' << e.mean_abs << ','
                        << e.psnr << ',';
                    // Outside cmyk the two commas, after the one that ends psnr, leave the three
                    // CIEDE2000 fields empty and keep nine columns per row.
                    if (op.name == "cmyk")
                        csv << c.mean << ',' << c.p99 << ',' << c.max;
                    else
                        csv << ",,";
                    csv << '\n';
                }
            }
        }
        return 0;
    } catch (const std::exception &e) {
        std::fprintf(stderr, "imageops_accuracy: %s\n", e.what());
        return 1;
    }
}
