/*
 * Defines every subcommand: its help text, its own valued options, whether the border options
 * apply, and a function that turns parsed Arguments, plus the read image for resize, into
 * JobOptions, checking each range before any pixel is processed. commands() builds this table once
 * and find_command searches it by name. The option-set helpers merge each command's own names with
 * those every command takes, file options included, giving the sets an Arguments parse needs;
 * all_valued_options unions them over all commands. parse_colour reads the --background value of
 * shear and rotate.
 */
#include "commands.h"

#include "colour_cube.h"
#include "file_options.h"
#include "filter_plan.h"
#include "kernels.h"
#include "number_text.h"

#include <algorithm>
#include <cmath>

namespace imageops::cli {

namespace {

// The ranges the modules and the tables hold, stated in the help and checked on
// the command line before any file is read.
constexpr int max_resize_side = 32000;
// 799 * 4096 / 100 = 32718 fits the 16-bit limit of 32767, while 800 would give 32768; -800 gives
// exactly -32768, the lowest 16-bit value.
constexpr int min_amount = -800, max_amount = 799; // edgelift keeps amount * 4096 / 100 in 16 bits

// overview_help and command_help join these texts with the file options' help to make the --help
// output.
const char *overview = R"(Usage: imageops COMMAND IN OUT [OPTIONS]
       imageops COMMAND IN... --out-dir DIR [--format EXT] [OPTIONS]
       imageops info | --help | --version | COMMAND --help
Runs image operations on the media coprocessor. Files: PNG, JPEG, TIFF, PNM,
WebP, GIF and BMP in (8 or 16 bits a sample), PNG, JPEG, TIFF, PNM and WebP
out; the output format follows the output file's name.

Commands (imageops COMMAND --help for each one's options and ranges):
  blur       separable blur, a Gaussian or a kernel of 3 to 101 taps
  convolve   3x3 or 5x5 integer kernel (a correlation), or a preset
  sharpen    unsharp mask
  resize     reduce down to one pixel or enlarge up to 50 times
  shear      slant the rows by an angle
  rotate     turn clockwise by an angle; the canvas grows to hold it
  cmyk       convert to CMYK for print through a printer's ICC profile
  info       whether the coprocessor can be used, and where the modules are
)";

const char *border_help = R"(
Options of blur, convolve, sharpen and resize:
  --border replicate|mirror|constant  what the filter sees past the edges
                         (default replicate)
  --border-value V       the value for --border constant, 0 to 255 (default 0)
)";

const char *common_help = R"(
Options for every command:
  --out-dir DIR          many inputs: each result goes to DIR under its
                         input's name; a failing file is reported and the
                         others still done (exit status 1 if any failed)
  --format EXT           with --out-dir: the results' format (png, jpg, tif,
                         pnm, ...; default: each input's own)
  --jobs N               emulated coprocessors to run on, 1 to 64 (default:
                         the number of processors)
  --modules DIR          load the modules from DIR
  --quiet, -q            no progress bar
  --help, -h             this text
Exit status: 0 done, 1 failed, 2 the command line is malformed (an unknown,
repeated or ignored option, a missing value, a wrong number of files).

Transparency: colour is weighted by alpha while it is filtered, resampled or
sheared, and the alpha filtered with it, so edges keep their colour.
)";

const char *examples = R"(
Examples:
  imageops blur data/chelsea.png out/blurred.png --sigma 2.5
  imageops sharpen data/chelsea.png out/sharp.jpg --sigma 1.5 --amount 120 --threshold 3
  imageops convolve data/chelsea.png out/edges.png --preset edge
  imageops resize data/chelsea.png out/small.png --width 200 --filter lanczos3
  imageops rotate data/chelsea.png out/turned.png --angle 30 --background '#000000'
  imageops resize data/*.png --out-dir out/small --format jpg --scale 0.5
  imageops cmyk data/chelsea.png out/print.tif --profile /usr/share/color/icc/ghostscript/default_cmyk.icc
  imageops info
)";

// The 0 to 255 range checked by integer makes the cast to uint8_t lossless.
uint8_t level(const Arguments &args, const std::string &name, int fallback)
{
    return static_cast<uint8_t>(args.integer(name, fallback, 0, 255));
}

BorderOptions border_options(const Arguments &args)
{
    BorderOptions b;
    // The default word "replicate" goes through the same lookup; any other word throws Error
    // listing all three.
    b.border = args.choice<Border>(
        "border", "replicate",
        {{"replicate", Border::replicate}, {"mirror", Border::mirror}, {"constant", Border::constant}});
    // Read even when the border is not constant, so an out-of-range value is refused either way.
    b.constant = level(args, "border-value", 0);
    return b;
}

double sigma(const Arguments &args, double fallback)
{
    // The range starts at 0, so 0 passes number and is refused by the next check with its own
    // message.
    double s = args.number("sigma", fallback, 0, max_gaussian_sigma());
    if (!(s > 0))
        throw Error("--sigma must be greater than 0");
    return s;
}

JobOptions blur_job(const Arguments &a, const Image &)
{
    BlurOptions o;
    // Equal answers mean both options or neither were given, and both cases are refused.
    if (a.has("kernel") == a.has("sigma"))
        throw Error("blur takes one of --sigma S or --kernel LIST");
    if (a.has("kernel"))
        o.kernel = parse_numbers(a.text("kernel"), "--kernel");
    else
        o.sigma = sigma(a, 0);
    o.edges = border_options(a);
    return o;
}

JobOptions convolve_job(const Arguments &a, const Image &)
{
    ConvolveOptions o;
    if (a.has("kernel") == a.has("preset"))
        throw Error("convolve takes one of --kernel 'a,b,c;d,e,f;g,h,i' or --preset NAME");
    o.kernel = a.has("preset") ? convolve_preset(a.text("preset")) : parse_numbers(a.text("kernel"), "--kernel");
    // 0 stands for "not given", since an explicit 0 is refused just below.
    o.scale = a.integer("scale", 0, -32768, 32767);
    if (a.has("scale") && o.scale == 0)
        throw Error("--scale must not be 0");
    o.offset = a.integer("offset", 0, min_convolve_offset, max_convolve_offset);
    o.edges = border_options(a);
    return o;
}

JobOptions sharpen_job(const Arguments &a, const Image &)
{
    SharpenOptions o;
    o.sigma = sigma(a, 1.0);
    o.amount = a.integer("amount", 100, min_amount, max_amount);
    o.threshold = a.integer("threshold", 0, 0, 255);
    o.edges = border_options(a);
    return o;
}

JobOptions resize_job(const Arguments &a, const Image &in)
{
    ResizeOptions o;
    o.filter = parse_filter(a.text("filter", "lanczos3"));
    o.edges = border_options(a);
    if (a.has("scale")) {
        if (a.has("width") || a.has("height"))
            throw Error("resize takes --scale or a size, not both");
        // The range includes 0 so that 0 reaches the next check and gets its own message.
        o.scale = a.number("scale", 1, 0, 50);
        if (!(o.scale > 0))
            throw Error("--scale must be greater than 0");
    } else if (a.has("width") || a.has("height")) {
        // An absent side returns its fallback 0 without a range check and is then computed from
        // the other side.
        o.width = a.integer("width", 0, 1, max_resize_side);
        o.height = a.integer("height", 0, 1, max_resize_side);
        if (!a.has("height"))
            o.height = std::max(1, static_cast<int>(std::lround(double(in.height) * o.width / in.width)));
        if (!a.has("width"))
            o.width = std::max(1, static_cast<int>(std::lround(double(in.width) * o.height / in.height)));
    } else {
        throw Error("resize needs --width, --height or --scale");
    }
    return o;
}

ShearJob geometric_job(const Arguments &a, bool turn)
{
    if (!a.has("angle"))
        throw Error(std::string(turn ? "rotate" : "shear") + " needs --angle DEG");
    ShearJob job;
    job.rotate = turn;
    // number accepts -89 and 89 themselves, so the next line refuses exactly those two for shear;
    // rotate takes any angle within ±1e6.
    job.options.angle = turn ? a.number("angle", 0, -1e6, 1e6) : a.number("angle", 0, -89, 89);
    if (!turn && !(std::fabs(job.options.angle) < 89))
        throw Error("the shear angle must lie between -89 and 89 degrees");
    if (a.has("background")) {
        // A grey level fills the colour planes and leaves an image's alpha
        // transparent there, as the default white does; a colour is taken whole.
        Rgba colour = parse_colour(a.text("background"));
        // parse_colour has already thrown for empty text, so reading [0] here is in range.
        if (a.text("background")[0] == '#' || a.text("background") == "none")
            job.background = colour;
        else
            job.options.background = colour.r;
    }
    return job;
}

// Shear and rotate share one parser, differing in angle range and messages.
JobOptions shear_job(const Arguments &a, const Image &) { return geometric_job(a, false); }
JobOptions rotate_job(const Arguments &a, const Image &) { return geometric_job(a, true); }

JobOptions cmyk_job(const Arguments &a, const Image &)
{
    CmykOptions o;
    if (!a.has("profile"))
        throw Error("cmyk needs --profile PRINTER.icc (a CMYK output profile)");
    o.output_profile = read_profile(a.text("profile"));
    if (a.has("input-profile"))
        o.input_profile = read_profile(a.text("input-profile"));
    o.intent = parse_intent(a.text("intent", "perceptual"));
    return o;
}

std::string sigma_range() { return "0 < S <= " + number_text(max_gaussian_sigma()); }

// Each entry gives the name, the help text, the command's own valued options, whether the border
// options and their help apply, and the job function; shear, rotate and cmyk pass false there.
std::vector<Command> make_commands()
{
    std::vector<Command> c;
    c.push_back({"blur",
                 "Usage: imageops blur IN OUT (--sigma S | --kernel LIST) [OPTIONS]\n"
                 "  Separable blur along the rows and then the columns.\n"
                 "  --sigma S       a Gaussian of 2 ceil(3 S) + 1 taps, " + sigma_range() + "\n"
                 "  --kernel LIST   a kernel of 3 to 101 taps (an odd number), e.g. 1,4,6,4,1,\n"
                 "                  normalised by its sum; 15 taps or more take no negatives\n",
                 {"sigma", "kernel"}, true, blur_job});
    c.push_back({"convolve",
                 "Usage: imageops convolve IN OUT (--kernel 'a,b,c;d,e,f;g,h,i' | --preset NAME)\n"
                 "                         [--scale N] [--offset N] [OPTIONS]\n"
                 "  A 3x3 or 5x5 kernel of integers from -32768 to 32767. Each result is the\n"
                 "  sum of kernel value times pixel with the kernel laid on the pixels as\n"
                 "  written (a correlation: the kernel is not flipped, so an emboss is lit from\n"
                 "  the opposite side to ImageMagick's -morphology Convolve), divided by the\n"
                 "  scale, plus the offset, clamped to 0..255.\n"
                 "  --preset NAME   sharpen, edge or emboss\n"
                 "  --scale N       the divisor, -32768 to 32767 but not 0 (default: the\n"
                 "                  kernel's sum, or 1 when that is 0)\n"
                 "  --offset N      added to every result, -32768 to 32767 (default 0)\n",
                 {"kernel", "preset", "scale", "offset"}, true, convolve_job});
    c.push_back({"sharpen",
                 "Usage: imageops sharpen IN OUT [--sigma S] [--amount P] [--threshold T] [OPTIONS]\n"
                 "  Unsharp mask: blur a copy, then add P percent of the difference where it\n"
                 "  exceeds T levels.\n"
                 "  --sigma S       the blur, " + sigma_range() + " (default 1)\n"
                 "  --amount P      percent, " + std::to_string(min_amount) + " to " + std::to_string(max_amount) +
                     " (default 100)\n"
                 "  --threshold T   0 to 255 (default 0)\n",
                 {"sigma", "amount", "threshold"}, true, sharpen_job});
    c.push_back({"resize",
                 "Usage: imageops resize IN OUT (--width W | --height H | --scale F) [--filter NAME]\n"
                 "                       [OPTIONS]\n"
                 "  Reduce down to one pixel or enlarge up to 50 times; with only one of\n"
                 "  --width and --height the other keeps the aspect.\n"
                 "  --width W, --height H   1 to " + std::to_string(max_resize_side) + " pixels\n"
                 "  --scale F       above 0, up to 50 (a side never falls below one pixel)\n"
                 "  --filter NAME   lanczos3 (default), lanczos2, mitchell, catmull-rom,\n"
                 "                  triangle, box\n",
                 {"width", "height", "scale", "filter"}, true, resize_job});
    c.push_back({"shear",
                 "Usage: imageops shear IN OUT --angle DEG [--background COLOUR] [OPTIONS]\n"
                 "  Slants the rows: each row moves right by tan(DEG) pixels per row below the\n"
                 "  middle row (positive DEG: the bottom moves right, the top left; the other\n"
                 "  way from ImageMagick's -shear DEGx0). The canvas widens to hold it.\n"
                 "  --angle DEG     between -89 and 89 (exclusive)\n"
                 "  --background COLOUR   the new area: #rrggbb, #rrggbbaa, none (transparent)\n"
                 "                  or a grey level 0 to 255 (default 255; a grey level\n"
                 "                  leaves the new area transparent in an image with alpha)\n",
                 {"angle", "background"}, false, shear_job});
    c.push_back({"rotate",
                 "Usage: imageops rotate IN OUT --angle DEG [--background COLOUR] [OPTIONS]\n"
                 "  Turns clockwise by DEG degrees (any angle; negative turns anticlockwise);\n"
                 "  the canvas grows to hold the result.\n"
                 "  --background COLOUR   as for shear\n",
                 {"angle", "background"}, false, rotate_job});
    c.push_back({"cmyk",
                 "Usage: imageops cmyk IN OUT.tif --profile PRINTER.icc [--intent INTENT]\n"
                 "                     [--input-profile RGB.icc] [OPTIONS]\n"
                 "  Converts to CMYK for print through the printer's ICC profile; the TIFF\n"
                 "  carries the profile.\n"
                 "  --intent INTENT perceptual (default), relative, saturation, absolute\n"
                 "  --input-profile the pixels' profile (default: the image's own, else sRGB)\n",
                 {"profile", "intent", "input-profile"}, false, cmyk_job});
    return c;
}

} // namespace

const std::vector<Command> &commands()
{
    // Built on first use; find_command returns pointers into this vector, and they stay valid for
    // the rest of the run.
    static const std::vector<Command> all = make_commands();
    return all;
}

const Command *find_command(const std::string &name)
{
    for (const auto &c : commands())
        if (c.name == name)
            return &c;
    // An unknown name returns nullptr.
    return nullptr;
}

std::string overview_help()
{
    // The overall help always includes the border options, though only some commands take them.
    return std::string(overview) + border_help + common_help + "\n" + file_options_help() + examples;
}

std::string command_help(const Command &command)
{
    // A command with borders false gets no border help.
    return command.help + (command.borders ? border_help : "") + common_help + "\n" + file_options_help();
}

const std::set<std::string> &common_options()
{
    // Built once on first use, after which the same set is returned by reference.
    static const std::set<std::string> options = [] {
        std::set<std::string> o = {"modules", "jobs", "out-dir", "format"};
        o.insert(file_valued_options().begin(), file_valued_options().end());
        return o;
    }();
    return options;
}

const std::set<std::string> &common_flags()
{
    static const std::set<std::string> flags = [] {
        // Both spellings are listed because Arguments looks a flag up by the name as written and
        // canonicalises only when storing it.
        std::set<std::string> f = {"quiet", "q", "help", "h"};
        f.insert(file_flag_options().begin(), file_flag_options().end());
        return f;
    }();
    return flags;
}

std::set<std::string> valued_options(const Command &command)
{
    std::set<std::string> valued = command.valued;
    valued.insert(common_options().begin(), common_options().end());
    // Only commands that take borders accept --border and --border-value.
    if (command.borders)
        valued.insert({"border", "border-value"});
    return valued;
}

std::set<std::string> all_valued_options()
{
    std::set<std::string> all;
    for (const auto &c : commands()) {
        auto valued = valued_options(c);
        all.insert(valued.begin(), valued.end());
    }
    return all;
}

Rgba parse_colour(const std::string &text)
{
    auto refuse = [&] {
        return Error("--background '" + text + "' is not a colour (#rrggbb, #rrggbbaa, none, or 0 to 255)");
    };
    // "none" is transparent black: alpha 0 and every channel 0.
    if (text == "none")
        return {0, 0, 0, 0};
    if (!text.empty() && text[0] == '#') {
        std::string hex = text.substr(1);
        if ((hex.size() != 6 && hex.size() != 8) ||
            hex.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos)
            throw refuse();
        // The hex digits were checked above, so stoi cannot throw here; "#ff8000" gives 255, 128,
        // 0 and alpha 255.
        auto byte = [&](size_t i) { return static_cast<uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)); };
        return {byte(0), byte(2), byte(4), hex.size() == 8 ? byte(6) : uint8_t(255)};
    }
    // At most three digits keeps stoi in range; "256" then fails the check below, and "-1" or
    // "1.5" fail the digit test, while "007" reads as 7.
    bool ok = !text.empty() && text.size() <= 3 && text.find_first_not_of("0123456789") == std::string::npos;
    int v = ok ? std::stoi(text) : -1;
    if (v < 0 || v > 255)
        throw refuse();
    uint8_t g = static_cast<uint8_t>(v);
    // A grey level is opaque: the same value in all three channels, alpha 255.
    return {g, g, g, 255};
}

} // namespace imageops::cli
