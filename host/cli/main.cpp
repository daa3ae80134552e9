// imageops: image operations on the media coprocessor, one subcommand per job.
#include "arguments.h"
#include "error.h"
#include "file_options.h"
#include "image_file.h"
#include "operations.h"
#include "progress_bar.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <unistd.h>

using namespace imageops;
using imageops::cli::Arguments;

namespace {

const char *usage_text = R"(Usage: imageops COMMAND [OPTIONS] IN OUT
Runs image operations on the media coprocessor. Files: PNG, JPEG, TIFF, PNM
(8 bits a sample); the output format follows the output file's name.

Commands:
  blur IN OUT --sigma S | --kernel 1,4,6,4,1
        Separable blur; a Gaussian of sigma S (up to 16.6) or a kernel of
        3 to 101 taps (normalised by its sum).
  convolve IN OUT --kernel 'a,b,c;d,e,f;g,h,i' [--scale N] [--offset N]
  convolve IN OUT --preset sharpen|edge|emboss
        3x3 or 5x5 integer kernel; the sum is divided by --scale (default:
        the kernel's sum, or 1 when that is 0) and --offset is added.
  sharpen IN OUT [--sigma S] [--amount PERCENT] [--threshold T]
        Unsharp mask: blur a copy, then add PERCENT of the difference where
        it exceeds T levels (defaults: sigma 1, amount 100, threshold 0).
  resize IN OUT (--width W | --height H | --scale F) [--filter NAME]
        Reduce down to one pixel or enlarge up to 50 times; with only one
        of --width and --height the other keeps the aspect. Filters: lanczos3
        (default), lanczos2, mitchell, catmull-rom, triangle, box.
  shear IN OUT --angle DEG [--background V]
        Slants the rows: each row moves along by tan(DEG) per row.
  rotate IN OUT --angle DEG [--background V]
        Turns clockwise by DEG degrees; the canvas grows to hold the result.
  cmyk IN OUT.tif --profile PRINTER.icc [--intent perceptual|relative|
        saturation|absolute] [--input-profile RGB.icc]
        Converts to CMYK for print through the printer's ICC profile; the
        TIFF carries the profile.
  info  Shows whether the coprocessor can be used, where the modules and the
        access library are, the engine an emulating access library runs on,
        and the program images of each module.

Options for every command:
  --border replicate|mirror|constant   what filters see past the edges
  --border-value V                     the value for --border constant
  --modules DIR                        load the modules from DIR
  --quiet, -q                          no progress bar
  --help, -h                           this text

Examples:
  imageops blur data/chelsea.png out/blurred.png --sigma 2.5
  imageops sharpen data/chelsea.png out/sharp.jpg --sigma 1.5 --amount 120 --threshold 3
  imageops convolve data/chelsea.png out/edges.png --preset edge
  imageops resize data/chelsea.png out/small.png --width 200 --filter lanczos3
  imageops rotate data/chelsea.png out/turned.png --angle 30 --background 0
  imageops cmyk data/chelsea.png out/print.tif --profile /usr/share/color/icc/ghostscript/default_cmyk.icc
  imageops info
)";

struct Job {
    std::set<std::string> valued;
    std::function<Image(ModuleSet &, const Image &, const Arguments &, const Progress &)> run;
};

uint8_t level(const Arguments &args, const std::string &name, int fallback)
{
    int v = args.integer(name, fallback);
    if (v < 0 || v > 255)
        throw Error("--" + name + " is a level from 0 to 255");
    return static_cast<uint8_t>(v);
}

BorderOptions border_options(const Arguments &args)
{
    BorderOptions b;
    std::string mode = args.text("border", "replicate");
    if (mode == "replicate")
        b.border = Border::replicate;
    else if (mode == "mirror")
        b.border = Border::mirror;
    else if (mode == "constant")
        b.border = Border::constant;
    else
        throw Error("unknown --border '" + mode + "' (replicate, mirror, constant)");
    b.constant = level(args, "border-value", 0);
    return b;
}

std::map<std::string, Job> jobs()
{
    std::map<std::string, Job> j;
    j["blur"] = {{"sigma", "kernel"}, [](ModuleSet &m, const Image &in, const Arguments &a, const Progress &p) {
                     BlurOptions o;
                     if (a.has("kernel") == a.has("sigma"))
                         throw Error("blur takes one of --sigma S or --kernel LIST");
                     if (a.has("kernel"))
                         o.kernel = cli::parse_numbers(a.text("kernel"), "--kernel");
                     else
                         o.sigma = a.number("sigma", 0);
                     o.edges = border_options(a);
                     return blur(m, in, o, p);
                 }};
    j["convolve"] = {{"kernel", "preset", "scale", "offset"},
                     [](ModuleSet &m, const Image &in, const Arguments &a, const Progress &p) {
                         ConvolveOptions o;
                         if (a.has("kernel") == a.has("preset"))
                             throw Error("convolve takes one of --kernel 'a,b,c;d,e,f;g,h,i' or --preset NAME");
                         o.kernel = a.has("preset") ? convolve_preset(a.text("preset"))
                                                    : cli::parse_numbers(a.text("kernel"), "--kernel");
                         o.scale = a.integer("scale", 0);
                         o.offset = a.integer("offset", 0);
                         o.edges = border_options(a);
                         return convolve(m, in, o, p);
                     }};
    j["sharpen"] = {{"sigma", "amount", "threshold"},
                    [](ModuleSet &m, const Image &in, const Arguments &a, const Progress &p) {
                        SharpenOptions o;
                        o.sigma = a.number("sigma", 1.0);
                        o.amount = a.integer("amount", 100);
                        o.threshold = a.integer("threshold", 0);
                        o.edges = border_options(a);
                        return sharpen(m, in, o, p);
                    }};
    j["resize"] = {{"width", "height", "scale", "filter"},
                   [](ModuleSet &m, const Image &in, const Arguments &a, const Progress &p) {
                       ResizeOptions o;
                       o.filter = parse_filter(a.text("filter", "lanczos3"));
                       o.edges = border_options(a);
                       if (a.has("scale")) {
                           if (a.has("width") || a.has("height"))
                               throw Error("resize takes --scale or a size, not both");
                           o.scale = a.number("scale", 1);
                           if (!(o.scale > 0))
                               throw Error("--scale must be greater than 0");
                       } else if (a.has("width") || a.has("height")) {
                           o.width = a.integer("width", 0);
                           o.height = a.integer("height", 0);
                           if ((a.has("width") && o.width <= 0) || (a.has("height") && o.height <= 0))
                               throw Error("--width and --height must be at least 1");
                           if (!a.has("height"))
                               o.height = std::max(1, static_cast<int>(std::lround(double(in.height) * o.width / in.width)));
                           if (!a.has("width"))
                               o.width = std::max(1, static_cast<int>(std::lround(double(in.width) * o.height / in.height)));
                       } else {
                           throw Error("resize needs --width, --height or --scale");
                       }
                       return resize(m, in, o, p);
                   }};
    auto geometric = [](bool turn) {
        return [turn](ModuleSet &m, const Image &in, const Arguments &a, const Progress &p) {
            if (!a.has("angle"))
                throw Error(std::string(turn ? "rotate" : "shear") + " needs --angle DEG");
            ShearOptions o;
            o.angle = a.number("angle", 0);
            o.background = level(a, "background", 255);
            return turn ? rotate(m, in, o, p) : shear(m, in, o, p);
        };
    };
    j["shear"] = {{"angle", "background"}, geometric(false)};
    j["rotate"] = {{"angle", "background"}, geometric(true)};
    j["cmyk"] = {{"profile", "intent", "input-profile"},
                 [](ModuleSet &m, const Image &in, const Arguments &a, const Progress &p) {
                     CmykOptions o;
                     if (!a.has("profile"))
                         throw Error("cmyk needs --profile PRINTER.icc (a CMYK output profile)");
                     o.output_profile = read_profile(a.text("profile"));
                     if (a.has("input-profile"))
                         o.input_profile = read_profile(a.text("input-profile"));
                     o.intent = parse_intent(a.text("intent", "perceptual"));
                     return to_cmyk(m, in, o, p);
                 }};
    return j;
}

int info(ModuleSet &modules)
{
    std::string library = access_library_path();
    std::printf("access library: %s (%s)\n", library.c_str(),
                access(library.c_str(), R_OK) == 0 ? "present" : "not found");
    const std::string engine = access_library_engine();
    std::printf("engine: %s\n", engine.empty() ? "not described by the access library" : engine.c_str());
    bool any_usable = false;
    for (const auto &name : module_names()) {
        std::string path = modules.locate(name);
        if (path.empty()) {
            std::printf("%-9s not found\n", name.c_str());
            continue;
        }
        try {
            Module &m = modules.get(name);
            bool usable = m.coprocessor_usable();
            any_usable = any_usable || usable;
            std::printf("%-9s %s (coprocessor %s)\n", name.c_str(), path.c_str(), usable ? "usable" : "unavailable");
            std::string images;
            for (const auto &image : module_images(name)) {
                int words = m.image_words(image);
                images += " " + image + (words < 0 ? std::string(" (missing)") : " (" + std::to_string(words) + " words)");
            }
            std::printf("          images:%s\n", images.c_str());
        } catch (const Error &e) {
            std::printf("%-9s %s\n", name.c_str(), e.what());
        }
    }
    std::printf("coprocessor: %s\n", any_usable ? "usable" : "not usable");
    return any_usable ? 0 : 1;
}

} // namespace

int main(int argc, char **argv)
{
    std::vector<std::string> rest(argv + 1, argv + argc);
    if (rest.empty()) {
        std::fputs(usage_text, stderr);
        return 2;
    }
    std::string command = rest.front();
    rest.erase(rest.begin());
    if (command == "--help" || command == "-h" || command == "help") {
        std::fputs(usage_text, stdout);
        std::fputs(cli::file_options_help(), stdout);
        return 0;
    }
    remove_partial_output_on_signals();
    try {
        std::set<std::string> common = {"border", "border-value", "modules"};
        std::set<std::string> flags = {"quiet", "q", "help", "h"};
        if (command == "info") {
            Arguments args(rest, {"modules"}, flags);
            if (args.has("help") || args.has("h")) {
                std::fputs(usage_text, stdout);
                return 0;
            }
            ModuleSet modules(args.text("modules"));
            return info(modules);
        }
        auto all = jobs();
        auto job = all.find(command);
        if (job == all.end())
            throw Error("unknown command '" + command + "' (see imageops --help)");
        std::set<std::string> valued = job->second.valued;
        valued.insert(common.begin(), common.end());
        valued.insert(cli::file_valued_options().begin(), cli::file_valued_options().end());
        flags.insert(cli::file_flag_options().begin(), cli::file_flag_options().end());
        Arguments args(rest, valued, flags);
        if (args.has("help") || args.has("h")) {
            std::fputs(usage_text, stdout);
            std::fputs(cli::file_options_help(), stdout);
            return 0;
        }
        if (args.positionals().size() != 2)
            throw Error(command + " takes an input and an output file (see imageops --help)");
        const std::string &in_path = args.positionals()[0], &out_path = args.positionals()[1];
        check_output(out_path); // refuse an output that cannot be written before any work
        ReadOptions read = cli::read_options(args);
        WriteOptions write = cli::write_options(args);
        ModuleSet modules(args.text("modules"));
        Image input = read_image(in_path, read);
        bool quiet = args.has("quiet") || args.has("q");
        Image output;
        {
            cli::ProgressBar bar(command, !quiet);
            output = job->second.run(modules, input, args, [&bar](double f) { bar.update(f); });
        }
        write_image(out_path, output, write);
        return 0;
    } catch (const Error &e) {
        std::fprintf(stderr, "imageops: %s\n", e.what());
        return 1;
    } catch (const std::exception &e) {
        std::fprintf(stderr, "imageops: %s\n", e.what());
        return 1;
    }
}
