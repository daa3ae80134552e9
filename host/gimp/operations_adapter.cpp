/*
 * Wraps the imageops library for the plug-in. Each operation fills that library's options struct,
 * converts Pixels into an imageops::Image, runs the job through run on a ModuleSet shared by every
 * call in the process, and moves the result back into Pixels. Filter and intent indices are
 * checked against the name tables before they are parsed. The reach functions give callers the
 * margin they read around a selection.
 */
#include "operations_adapter.h"

#include "colour_cube.h"
#include "error.h"
#include "image.h"
#include "image_file.h"
#include "image_job.h"
#include "kernels.h"
#include "modules.h"
#include "operations.h"

namespace coprocessor_plugin {

namespace {

// Modules are looked for beside the plug-in's executable (where an installed
// plug-in keeps them), else in the build tree it came from.
imageops::ModuleSet &modules()
{
    // This function-local static is built on first use and then reused by every job and by
    // coprocessor_usable.
    static imageops::ModuleSet set;
    return set;
}

imageops::Image to_image(const Pixels &in)
{
    // The byte count must equal width times channels times height, so a Pixels whose fields
    // disagree is refused before any copy.
    if (in.width <= 0 || in.height <= 0 || in.bytes.size() != in.row_bytes() * in.height)
        throw imageops::Error("the drawable has no pixels to work on");
    imageops::Image image = imageops::make_image(in.width, in.height,
                                                 in.colour_channels == 1 ? imageops::Colour::grey : imageops::Colour::rgb,
                                                 in.alpha);
    // Copies the bytes, leaving in untouched.
    image.pixels = in.bytes;
    return image;
}

Pixels to_pixels(imageops::Image &&image)
{
    Pixels out;
    out.width = image.width;
    out.height = image.height;
    out.colour_channels = image.colour_channels();
    out.alpha = image.alpha;
    // Moves the buffer rather than copying it, which is why the image is taken as an rvalue.
    out.bytes = std::move(image.pixels);
    return out;
}

// An empty std::function maps to a default-constructed imageops::Progress instead of being
// wrapped.
imageops::Progress to_progress(const Progress &progress) { return progress ? imageops::Progress(progress) : imageops::Progress(); }

// Runs a job as the tool does (transparency handled around the operation), on
// this process's modules, so a whole drawable gives the tool's bytes.
imageops::Image run(const imageops::Image &image, const imageops::JobOptions &job, const Progress &progress)
{
    // A fresh Coprocessors is made for each job, over the shared module set.
    imageops::Coprocessors here(modules());
    return imageops::run_job(here, image, job, to_progress(progress));
}

// The tool's default, white, for the area a turn or slant uncovers in planes
// without alpha; planes with alpha get it transparent.
constexpr uint8_t uncovered_level = 255;

} // namespace

Pixels blur(const Pixels &in, double sigma, const Progress &progress)
{
    imageops::BlurOptions options;
    options.sigma = sigma;
    return to_pixels(run(to_image(in), options, progress));
}

Pixels sharpen(const Pixels &in, double sigma, int amount_percent, int threshold, const Progress &progress)
{
    imageops::SharpenOptions options;
    options.sigma = sigma;
    options.amount = amount_percent;
    options.threshold = threshold;
    return to_pixels(run(to_image(in), options, progress));
}

Pixels convolve(const Pixels &in, const std::vector<int> &kernel, int scale, int offset, const Progress &progress)
{
    imageops::ConvolveOptions options;
    options.kernel.assign(kernel.begin(), kernel.end());
    options.scale = scale;
    options.offset = offset;
    return to_pixels(run(to_image(in), options, progress));
}

Pixels resize(const Pixels &in, int width, int height, int filter, const Progress &progress)
{
    const auto &names = resize_filter_names();
    // Six names make 0 to 5 valid, so 6 is refused with "(0 to 5)". The chosen name is then parsed
    // by the library.
    if (filter < 0 || filter >= static_cast<int>(names.size()))
        throw imageops::Error("unknown resampling filter " + std::to_string(filter) + " (0 to " +
                              std::to_string(names.size() - 1) + ")");
    imageops::ResizeOptions options;
    options.width = width;
    options.height = height;
    options.filter = imageops::parse_filter(names[filter]);
    return to_pixels(run(to_image(in), options, progress));
}

Pixels rotate(const Pixels &in, double angle, const Progress &progress)
{
    imageops::ShearOptions options;
    options.angle = angle;
    options.background = uncovered_level;
    // rotate and shear build identical options; only the ShearJob flag, true here and false in
    // shear, tells them apart.
    return to_pixels(run(to_image(in), imageops::ShearJob{options, true, {}}, progress));
}

Pixels shear(const Pixels &in, double angle, const Progress &progress)
{
    imageops::ShearOptions options;
    options.angle = angle;
    options.background = uncovered_level;
    return to_pixels(run(to_image(in), imageops::ShearJob{options, false, {}}, progress));
}

void write_cmyk_tiff(const Pixels &in, const std::vector<uint8_t> &input_profile, const std::string &printer_profile,
                     const std::string &output_path, int intent, const Progress &progress)
{
    const auto &intents = intent_names();
    if (intent < 0 || intent >= static_cast<int>(intents.size()))
        throw imageops::Error("unknown rendering intent " + std::to_string(intent) + " (0 to " +
                              std::to_string(intents.size() - 1) + ")");
    // The intent and the extension are checked before the printer profile is read or any pixel is
    // converted, so a bad request fails without that work.
    if (imageops::format_for_output(output_path) != imageops::FileFormat::tiff)
        throw imageops::Error("the CMYK output must be a TIFF file (.tif or .tiff): " + output_path);
    imageops::CmykOptions options;
    options.output_profile = imageops::read_profile(printer_profile);
    options.input_profile = input_profile;
    options.intent = imageops::parse_intent(intents[intent]);
    imageops::write_image(output_path, run(to_image(in), options, progress));
}

// Half the tap count, rounded down: 7 taps reach 3 pixels.
int blur_reach(double sigma) { return imageops::gaussian_taps(sigma) / 2; }

// 25 entries make a 5 x 5 kernel reaching 2; any other size is taken as 3 x 3, reaching 1.
int convolve_reach(int kernel_size) { return kernel_size == 25 ? 2 : 1; }

const std::vector<std::string> &resize_filter_names()
{
    static const std::vector<std::string> names = {"lanczos3", "lanczos2", "mitchell", "catmull-rom", "triangle", "box"};
    return names;
}

const std::vector<std::string> &intent_names()
{
    static const std::vector<std::string> names = {"perceptual", "relative", "saturation", "absolute"};
    return names;
}

bool coprocessor_usable(std::string &reason)
{
    try {
        if (modules().get("biplex").coprocessor_usable())
            return true;
        // Reached when the lookup succeeds but reports the coprocessor unusable. A lookup or check
        // that throws lands in the catch instead and gives its own message.
        reason = "coprocessor access library unavailable (" + imageops::access_library_path() + ")";
    } catch (const std::exception &e) {
        reason = e.what();
    }
    return false;
}

} // namespace coprocessor_plugin
