/*
 * Turns the command line's file options into ReadOptions and WriteOptions, and supplies their
 * names and help lines. read_options reads the pixel and memory limits and the orientation flag,
 * and write_options reads quality, subsampling and compression. The name sets tell the argument
 * parser which of these options take a value. A bad value throws Error instead of falling back to
 * a default.
 */
#include "file_options.h"

#include "error.h"

#include <cmath>

namespace imageops::cli {

namespace {

// A count with an optional binary suffix: 512M, 2G, 100000000.
int64_t parse_amount(const Arguments &args, const std::string &name, int64_t fallback)
{
    // An absent option returns the fallback as it is, so the default limits never go through the
    // suffix parsing below.
    if (!args.has(name))
        return fallback;
    std::string text = args.text(name);
    int64_t unit = 1;
    if (!text.empty()) {
        // Only a last letter k, m or g, in either case, counts as a unit of 1024, 1024^2 or
        // 1024^3. Any other last character stays in the text and fails the number check below.
        switch (text.back()) {
        case 'k': case 'K': unit = int64_t(1) << 10; break;
        case 'm': case 'M': unit = int64_t(1) << 20; break;
        case 'g': case 'G': unit = int64_t(1) << 30; break;
        }
        // Example: '512M' leaves '512' with unit 1048576, giving 536870912, and '1.5G' gives
        // 1610612736.
        if (unit > 1)
            text.pop_back();
    }
    char *end = nullptr;
    double v = std::strtod(text.c_str(), &end);
    // Rejects empty text (including a bare suffix such as 'M'), trailing characters, infinities
    // and NaN, values below 1 (so zero and negatives), and products over 1e15. The message quotes
    // the text as typed, suffix included.
    if (text.empty() || *end != '\0' || !std::isfinite(v) || v < 1 || v * unit > 1e15)
        throw Error("--" + name + " needs a positive amount, e.g. 100M or 2G (got '" + args.text(name) + "')");
    // The fraction is cut off after scaling, so '0.5K' gives 512, while '0.5' alone fails the v <
    // 1 test.
    return static_cast<int64_t>(v * unit);
}

} // namespace

const std::set<std::string> &file_valued_options()
{
    static const std::set<std::string> names = {"limit-pixels", "limit-memory", "quality", "subsampling", "compression"};
    return names;
}

const std::set<std::string> &file_flag_options()
{
    static const std::set<std::string> names = {"keep-orientation"};
    return names;
}

ReadOptions read_options(const Arguments &args)
{
    ReadOptions o;
    o.limit_pixels = parse_amount(args, "limit-pixels", default_limit_pixels);
    o.limit_memory = parse_amount(args, "limit-memory", default_limit_memory);
    o.apply_orientation = !args.has("keep-orientation");
    return o;
}

WriteOptions write_options(const Arguments &args)
{
    WriteOptions o;
    // Quality is set only when given, so WriteOptions keeps its own default otherwise.
    if (args.has("quality"))
        o.quality = args.integer("quality", 92, 1, 100);
    // The second argument is the value used when the option is absent, matching the default the
    // help text shows.
    o.subsampling = args.choice<ChromaSubsampling>(
        "subsampling", "420",
        {{"444", ChromaSubsampling::s444}, {"422", ChromaSubsampling::s422}, {"420", ChromaSubsampling::s420}});
    o.compression = args.choice<TiffCompression>(
        "compression", "lzw",
        {{"lzw", TiffCompression::lzw}, {"deflate", TiffCompression::deflate}, {"none", TiffCompression::none}});
    return o;
}

const char *file_options_help()
{
    return R"(Options for files (every command that reads and writes one):
  --quality Q                          JPEG and WebP quality, 1 to 100 (92)
  --subsampling 444|422|420            JPEG chroma subsampling (420)
  --compression lzw|deflate|none       TIFF compression (lzw)
  --keep-orientation                   keep the pixels as stored instead of
                                       turning them as EXIF or TIFF says
  --limit-pixels N                     refuse inputs of more pixels (128M)
  --limit-memory N                     refuse inputs needing more memory to
                                       read (1G); N may end in K, M or G
  IN may be - for standard input; OUT may be - (PNG) or FORMAT:- (jpg:-,
  tif:-, pnm:-, webp:-) for standard output.
)";
}

} // namespace imageops::cli
