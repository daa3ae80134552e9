// imageops_bench: every operation of the tool, timed through the modules and the
// emulated coprocessor, through the modules alone (a coprocessor that answers at
// once) against memcpy of the same bytes, and in the peer library, in one run; and
// the coprocessor's instructions, stores and processor time per output sample of each program image.
//
//   imageops_bench [--sizes 1,12] [--repeat N] [--csv FILE] [--counts-csv FILE]
//                  [--photo FILE] [--profile FILE.icc] [--only NAME,...] [--no-counts]
#include "bench_image.h"
#include "bench_operations.h"
#include "error.h"
#include "exchange_probe.h"

#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <sstream>
#include <vector>

#ifdef IMAGEOPS_BENCH_OPENCV
#include <opencv2/core.hpp>
#endif

namespace {

using imageops::Image;

// Defaults hold for any option not given; parse replaces sizes_mp and only wholesale rather than
// appending to them.
struct Settings {
    std::vector<double> sizes_mp = {1, 12};
    int repeat = 3;
    std::string csv, counts_csv;
    std::string photo = IMAGEOPS_BENCH_PHOTO;
    std::string profile = "/usr/share/color/icc/ghostscript/default_cmyk.icc";
    std::vector<std::string> only;
    // Cleared by --no-counts, which skips the counting pass and its table.
    bool counts = true;
};

// Splits on commas; an empty field between two commas comes back as an empty string, but a
// trailing comma adds nothing, so "1,12," gives "1" and "12".
std::vector<std::string> split(const std::string &s)
{
    std::vector<std::string> out;
    std::stringstream in(s);
    for (std::string item; std::getline(in, item, ',');)
        out.push_back(item);
    return out;
}

Settings parse(int argc, char **argv)
{
    Settings s;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        // Takes the next argument as this option's value and advances i past it, so the loop does
        // not read the value as an option; throws when the option is the last argument.
        auto value = [&]() -> std::string {
            if (i + 1 >= argc)
                throw imageops::Error(a + " needs a value");
            return argv[++i];
        };
        if (a == "--sizes") {
            // An empty --sizes value leaves no sizes, so no operation is run or counted.
            s.sizes_mp.clear();
            // std::stod throws on a field that is not a number, and main reports it like any other
            // error.
            for (const std::string &v : split(value()))
                s.sizes_mp.push_back(std::stod(v));
        } else if (a == "--repeat")
            s.repeat = std::max(1, std::stoi(value()));
        else if (a == "--csv")
            s.csv = value();
        else if (a == "--counts-csv")
            s.counts_csv = value();
        else if (a == "--photo")
            s.photo = value();
        else if (a == "--profile")
            s.profile = value();
        else if (a == "--only")
            s.only = split(value());
        else if (a == "--no-counts")
            s.counts = false;
        else
            throw imageops::Error("unknown option " + a + " (see the comment at the top of imageops_bench.cpp)");
    }
    return s;
}

std::vector<uint8_t> read_file(const std::string &path)
{
    // A missing or unreadable file yields an empty vector rather than an error; main treats empty
    // as no profile.
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// Best of n runs, in seconds: the least disturbed by the rest of the machine.
template <typename Fn> double best_time(int n, Fn fn)
{
    // Larger than any real run; every caller passes the repeat count, which parse keeps at 1 or
    // more, so it is always replaced.
    double best = 1e30;
    for (int i = 0; i < n; ++i) {
        auto t0 = std::chrono::steady_clock::now();
        fn();
        best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
    }
    return best;
}

// The process's processor time and voluntary context switches so far.
struct Usage {
    double cpu_seconds;
    long voluntary_switches;
};

Usage usage_now()
{
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    // Converts a timeval to seconds; user and system time are summed below, so time spent in the
    // kernel counts too.
    auto seconds = [](const timeval &t) { return double(t.tv_sec) + 1e-6 * double(t.tv_usec); };
    return {seconds(u.ru_utime) + seconds(u.ru_stime), u.ru_nvcsw};
}

// memcpy of the bytes an operation reads and writes: its source and its result.
double memcpy_time(int n, size_t bytes)
{
    // Both vectors are filled at construction, so their pages are already touched before the timed
    // copies.
    std::vector<uint8_t> a(bytes, 1), b(bytes);
    return best_time(n, [&] {
        std::memcpy(b.data(), a.data(), bytes);
        // The empty asm with a memory clobber makes the compiler assume b is read, so the copy
        // cannot be dropped as dead.
        asm volatile("" : : "r"(b.data()) : "memory");
    });
}

struct Dimensions {
    int width, height;
};

// 4:3, width a multiple of 8.
Dimensions dimensions_for(double mp)
{
    // Width is the 4:3 width for mp rounded to a multiple of 8: 12 MP gives sqrt(16e6) = 4000, so
    // 4000 x 3000; 1 MP gives 1154.7 / 8 = 144.3, which rounds to 144, so 1152 x 864.
    int width = static_cast<int>(std::lround(std::sqrt(mp * 1e6 * 4 / 3) / 8)) * 8;
    return {width, static_cast<int>(std::lround(width * 3.0 / 4))};
}

} // namespace

// For each size and each chosen operation, runs timed coprocessor runs, instant-mode host runs, a
// memcpy yardstick and the peer, then one counting run at the first size.
int main(int argc, char **argv)
{
    try {
        Settings settings = parse(argc, argv);
#ifdef IMAGEOPS_BENCH_OPENCV
        // Keeps the peer library on one thread, so its figures are single-threaded.
        cv::setNumThreads(1);
#endif
        std::vector<uint8_t> profile = read_file(settings.profile);
        if (profile.empty())
            std::cerr << "note: no CMYK profile at " << settings.profile << "; cmyk is skipped\n";
        std::vector<bench::BenchOperation> ops = bench::bench_operations(profile);
        imageops::ModuleSet modules;
        // Rebinds every module in the set to the probe, so all op.run calls below go through it.
        bench::ExchangeProbe probe(modules);

        std::ofstream csv, counts_csv;
        if (!settings.csv.empty()) {
            csv.open(settings.csv);
            csv << "megapixels,width,height,operation,output_pixels,seconds,mpixels_per_s,host_seconds,memcpy_seconds,"
                   "host_over_memcpy,peer,peer_seconds,peer_mpixels_per_s,time_over_peer\n";
        }
        if (!settings.counts_csv.empty()) {
            counts_csv.open(settings.counts_csv);
            counts_csv << "megapixels,operation,image,exchanges,output_samples,instructions,stores,"
                          "instructions_per_sample,stores_per_sample,engine_ns_per_sample\n";
        }

        std::printf("| MP | operation | MP/s | CPU / wall | voluntary switches / exchange | host / memcpy | peer | "
                    "peer MP/s | time / peer |\n");
        std::printf("|---|---|---|---|---|---|---|---|---|\n");
        std::string counts_table = "| operation | image | instructions / sample | stores / sample | engine ns / sample |\n"
                                   "|---|---|---|---|---|\n";
        // Set once any counting pass has run, so the per-sample table is printed only then.
        bool counted = false;
        for (double mp : settings.sizes_mp) {
            Dimensions d = dimensions_for(mp);
            Image image = bench::photograph_at(settings.photo, d.width, d.height);
            for (const bench::BenchOperation &op : ops) {
                // An empty --only list runs every operation.
                if (!settings.only.empty() && std::find(settings.only.begin(), settings.only.end(), op.name) == settings.only.end())
                    continue;
                Image result;
                // Each operation starts in coprocessor mode whatever the previous one left behind.
                probe.set_mode(bench::ExchangeMode::coprocessor);
                // Processor time over wall time of all the runs (near 1 when waiting
                // gives the core back), and voluntary context switches per exchange.
                const Usage before = usage_now();
                const uint64_t exchanges_before = probe.exchanges();
                // Clears engine times before the timed runs, so times() below holds only these
                // repeat runs.
                probe.reset_times();
                const auto wall_start = std::chrono::steady_clock::now();
                // result keeps the output of the last run; its size drives the rates and the byte
                // count.
                double seconds = best_time(settings.repeat, [&] { result = op.run(modules, image); });
                const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wall_start).count();
                const Usage after = usage_now();
                const uint64_t exchanges = probe.exchanges() - exchanges_before;
                // Uses the wall time of all runs, not the best one, to match the usage taken
                // around all of them: 1.8 s of processor time over 1.0 s of wall gives 1.80.
                const double cpu_over_wall = (after.cpu_seconds - before.cpu_seconds) / wall;
                // Zero when no exchange went through the library, instead of dividing by zero.
                const double switches_per_exchange =
                    exchanges ? double(after.voluntary_switches - before.voluntary_switches) / double(exchanges) : 0;
                double out_pixels = double(result.width) * result.height;
                // Source plus result bytes, so the memcpy yardstick moves as much as the operation
                // reads and writes.
                size_t bytes = image.pixels.size() + result.pixels.size();

                // In instant mode each send returns at once and stop records nothing, so this
                // times the host side only.
                probe.set_mode(bench::ExchangeMode::instant);
                double host = best_time(settings.repeat, [&] { op.run(modules, image); });
                // Restored before the memcpy, peer and counting runs, so the next operation and
                // the counting pass start from the library.
                probe.set_mode(bench::ExchangeMode::coprocessor);
                double copy = memcpy_time(settings.repeat, bytes);

                double peer = 0;
                if (op.peer)
                    peer = best_time(settings.repeat, [&] { op.peer(image); });

                // Both stay "-" for operations without a peer.
                char peer_rate[32] = "-", peer_ratio[32] = "-";
                if (op.peer) {
                    std::snprintf(peer_rate, sizeof peer_rate, "%.1f", out_pixels / peer / 1e6);
                    // Ratio of the best time to the peer's: 3.4 s against 0.1 s prints 34.
                    std::snprintf(peer_ratio, sizeof peer_ratio, "%.0f", seconds / peer);
                }
                std::printf("| %g | %s | %.3f | %.2f | %.1f | %.1f | %s | %s | %s |\n", mp, op.name.c_str(),
                            out_pixels / seconds / 1e6, cpu_over_wall, switches_per_exchange, host / copy,
                            op.peer ? op.peer_name.c_str() : "-", peer_rate, peer_ratio);
                // Flushes each row so progress shows while later, slower operations run.
                std::fflush(stdout);
                // The peer columns stay empty for operations without a peer, while peer_name is
                // written as it stands.
                if (csv.is_open())
                    csv << mp << ',' << d.width << ',' << d.height << ',' << op.name << ',' << out_pixels << ','
                        << seconds << ',' << out_pixels / seconds / 1e6 << ',' << host << ',' << copy << ','
                        << host / copy << ',' << op.peer_name << ',' << (op.peer ? std::to_string(peer) : "") << ','
                        << (op.peer ? std::to_string(out_pixels / peer / 1e6) : "") << ','
                        << (op.peer ? std::to_string(seconds / peer) : "") << '\n';

                // Counting slows the engine several times over, and the figures per
                // sample hardly depend on the size: the first size only.
                if (settings.counts && mp == settings.sizes_mp.front()) {
                    // Cleared so the counts below cover this operation's single counting run only.
                    probe.reset_counts();
                    probe.set_mode(bench::ExchangeMode::counting);
                    op.run(modules, image);
                    probe.set_mode(bench::ExchangeMode::coprocessor);
                    // Samples are the coprocessor result's pixels times its channels: 1152 x 864
                    // with 3 channels is 2985984.
                    double samples = out_pixels * result.channels();
                    // The engine's time is that of the timed runs above, uncounted:
                    // the coprocessor thread's processor time, a mean over the runs.
                    const std::map<std::string, bench::ImageTime> times = probe.times();
                    // One row per program image the operation used; an image with no recorded
                    // engine time shows 0 ns.
                    for (const auto &[name, c] : probe.counts()) {
                        auto t = times.find(name);
                        // Engine time summed over the repeat runs is divided by repeat, then by
                        // samples: 3000000 ns over 3 runs and 1000000 samples gives 1.0 ns.
                        const double ns = t == times.end() ? 0 : double(t->second.engine_ns) / settings.repeat / samples;
                        char line[256];
                        std::snprintf(line, sizeof line, "| %s | `%s` | %.1f | %.3f | %.1f |\n", op.name.c_str(),
                                      name.c_str(), c.instructions / samples, c.stores / samples, ns);
                        counts_table += line;
                        if (counts_csv.is_open())
                            counts_csv << mp << ',' << op.name << ',' << name << ',' << c.exchanges << ',' << samples
                                       << ',' << c.instructions << ',' << c.stores << ',' << c.instructions / samples
                                       << ',' << c.stores / samples << ',' << ns << '\n';
                    }
                    counted = true;
                }
            }
        }
        // The counts table is held back until all the timing rows are printed, and it names only
        // the first size.
        if (counted)
            std::printf("\nEmulated per output sample (pixel x channel), %g MP:\n\n%s", settings.sizes_mp.front(),
                        counts_table.c_str());
        return 0;
    } catch (const std::exception &e) {
        // Errors from options, files, the access library or the modules all end here with exit
        // status 1.
        std::fprintf(stderr, "imageops_bench: %s\n", e.what());
        return 1;
    }
}
