// resize_counts: resize on the benchmark photograph by a list of factors, with the
// coprocessor's instructions and stores per output sample of each program image
// (deterministic) and the process CPU seconds of the whole operation, best of N
// (the emulator's thread included).
//
//   resize_counts [--megapixels 4] [--factors 0.7,0.5,0.1] [--repeat 3] [--filter lanczos3]
#include "bench_image.h"
#include "error.h"
#include "exchange_probe.h"
#include "operations.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <sstream>
#include <string>
#include <vector>

namespace {

// Processor time of every thread in the process, so the emulator's thread counts alongside the
// host's.
double cpu_seconds()
{
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return t.tv_sec + t.tv_nsec * 1e-9;
}

} // namespace

int main(int argc, char **argv)
{
    try {
        double megapixels = 4;
        int repeat = 3;
        std::vector<double> factors = {0.7, 0.5, 0.1};
        imageops::Filter filter = imageops::Filter::lanczos3;
        // Options come in pairs, an option and then its value, and the loop steps over both.
        for (int i = 1; i + 1 < argc; i += 2) {
            std::string a = argv[i], v = argv[i + 1];
            if (a == "--megapixels")
                megapixels = std::stod(v);
            else if (a == "--repeat")
                repeat = std::max(1, std::stoi(v));
            else if (a == "--filter")
                filter = imageops::parse_filter(v);
            else if (a == "--factors") {
                // A given list replaces the defaults: "0.5,0.25" gives exactly two factors.
                factors.clear();
                std::stringstream in(v);
                for (std::string f; std::getline(in, f, ',');)
                    factors.push_back(std::stod(f));
            } else
                throw imageops::Error("unknown option " + a);
        }
        // 3:2, as a camera takes it: 4 MP is 2448 x 1632.
        int width = static_cast<int>(std::lround(std::sqrt(megapixels * 1e6 * 1.5)));
        // Height is two thirds of the width, rounded down: 6 MP gives sqrt(9e6) = 3000, so 3000 x
        // 2000.
        imageops::Image image = bench::photograph_at(IMAGEOPS_BENCH_PHOTO, width, width * 2 / 3);
        imageops::ModuleSet modules;
        // Binds the modules to the probe before any resize, so the mode switches and counts below
        // reach them.
        bench::ExchangeProbe probe(modules);
        std::printf("%d x %d, %s\n\n| factor | CPU s | image | instructions / sample | stores / sample |\n"
                    "|---|---|---|---|---|\n",
                    image.width, image.height, imageops::filter_name(filter));
        for (double factor : factors) {
            imageops::ResizeOptions o;
            o.scale = factor;
            o.filter = filter;
            // The timed runs are uncounted; counting happens in one separate run afterwards.
            probe.set_mode(bench::ExchangeMode::coprocessor);
            double best = 1e30;
            imageops::Image out;
            // Keeps the smallest CPU time over the runs; parsing keeps repeat at 1 or more.
            for (int r = 0; r < repeat; ++r) {
                double start = cpu_seconds();
                out = imageops::resize(modules, image, o);
                best = std::min(best, cpu_seconds() - start);
            }
            // Clears the counts of earlier factors, so each table covers this factor's single
            // counting run.
            probe.reset_counts();
            probe.set_mode(bench::ExchangeMode::counting);
            imageops::resize(modules, image, o);
            probe.set_mode(bench::ExchangeMode::coprocessor);
            // Taken from the last timed run's output; the counting run's own result is discarded.
            double samples = double(out.width) * out.height * out.channels();
            double instructions = 0, stores = 0;
            // One row per program image, then the all row divides their sums by the same samples.
            for (const auto &[name, c] : probe.counts()) {
                std::printf("| %g | %.2f | `%s` | %.1f | %.3f |\n", factor, best, name.c_str(), c.instructions / samples,
                            c.stores / samples);
                instructions += c.instructions;
                stores += c.stores;
            }
            std::printf("| %g | %.2f | all | %.1f | %.3f |\n", factor, best, instructions / samples, stores / samples);
            // Flushes each factor's rows before the next, slower resize starts.
            std::fflush(stdout);
        }
    } catch (const std::exception &e) {
        // Parse, file and library errors end here with exit status 1.
        std::fprintf(stderr, "resize_counts: %s\n", e.what());
        return 1;
    }
}
