// The tool's command line and the tables it plans from: any arguments give a job
// whose plans hold their invariants, or the tool's one-line error, never a crash or
// another kind of failure. The input is the arguments one per line, the first
// naming the command; the image the job is made for is 1..64 x 1..64, told by the
// first two bytes.
#include "arguments.h"
#include "commands.h"
#include "filter_plan.h"
#include "kernels.h"
#include "resize_plan.h"
#include "shear_plan.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <numeric>
#include <string>
#include <vector>

namespace {

[[noreturn]] void broken(const std::string &what)
{
    std::fprintf(stderr, "command line fuzz: %s\n", what.c_str());
    std::abort();
}

void require(bool holds, const std::string &what)
{
    if (!holds)
        broken(what);
}

void check_blur_plan(const imageops::BlurPlan &plan)
{
    if (plan.long_path) {
        require(plan.weights.size() == size_t(2 * plan.half + 1), "long-path weights of the wrong length");
    } else {
        require(plan.q14.size() == size_t(2 * plan.half + 1) && plan.half >= 1 && plan.half <= 6,
                "short-path taps of the wrong length");
        require(std::accumulate(plan.q14.begin(), plan.q14.end(), 0) == 16384, "short-path taps do not sum to 1");
    }
}

void check_pass(const imageops::ShearPass &pass)
{
    require(pass.dst_width >= pass.width && pass.tables.start.size() == size_t(pass.rows) &&
                pass.tables.length.size() == size_t(pass.rows),
            "a shear pass whose tables do not fit it");
}

// The plans the job's options make, checked.
void check_plans(const imageops::JobOptions &job, const imageops::Image &image)
{
    using namespace imageops;
    if (auto *o = std::get_if<BlurOptions>(&job)) {
        check_blur_plan(plan_blur(*o).blur);
    } else if (auto *o = std::get_if<SharpenOptions>(&job)) {
        check_blur_plan(plan_sharpen(*o).blur);
    } else if (auto *o = std::get_if<ConvolveOptions>(&job)) {
        FilterPlan plan = plan_convolve(*o);
        require(plan.scale != 0 && plan.kernel.size() == size_t((2 * plan.half + 1) * (2 * plan.half + 1)),
                "a convolve plan the module cannot take");
    } else if (auto *o = std::get_if<ShearJob>(&job)) {
        if (o->rotate) {
            RotatePlan plan = plan_rotate(image.width, image.height, o->options.angle);
            require(plan.out_width > 0 && plan.out_height > 0, "a rotation to no pixels");
            if (!plan.exact) {
                // Cropped (or, for a thin image, padded) as much on each side.
                require(plan.third.dst_width - plan.out_width == 2 * plan.crop_x &&
                            plan.third.rows - plan.out_height == 2 * plan.crop_y,
                        "a rotation off its centre");
                check_pass(plan.first);
                check_pass(plan.second);
                check_pass(plan.third);
            }
        } else {
            check_pass(plan_shear(image.width, image.height, o->options.angle).pass);
        }
    } else if (auto *o = std::get_if<ResizeOptions>(&job)) {
        // The plan refuses what the resamplers cannot do (an Error, on one line);
        // what it accepts lands on at least one pixel a side.
        ResizePlan plan = plan_resize(image.width, image.height, *o);
        require(plan.out_width >= 1 && plan.out_height >= 1, "a resize to no pixels");
    }
}

} // namespace

int fuzz_command_line(const uint8_t *data, size_t size)
{
    using namespace imageops;
    if (size < 2)
        return 0;
    Image image = make_image(data[0] % 64 + 1, data[1] % 64 + 1, Colour::rgb, false);
    std::vector<std::string> args(1);
    for (size_t i = 2; i < size; ++i) {
        if (data[i] == '\n')
            args.emplace_back();
        else
            args.back() += static_cast<char>(data[i]);
    }
    std::string name = args.front();
    args.erase(args.begin());
    const cli::Command *command = cli::find_command(name);
    // cmyk's job reads the profile it names: not a file the fuzzer should open.
    if (command == nullptr || command->name == "cmyk")
        return 0;
    try {
        cli::Arguments parsed(args, cli::valued_options(*command), cli::common_flags(), cli::all_valued_options(),
                              command->name);
        JobOptions job = command->job(parsed, image);
        check_job(job);
        check_plans(job, image);
        if (parsed.has("background"))
            cli::parse_colour(parsed.text("background"));
    } catch (const Error &e) {
        std::string message = e.what();
        require(!message.empty() && message.find('\n') == std::string::npos, "an error not on one line: " + message);
    }
    return 0;
}

#ifdef FUZZ_LIBFUZZER_ENTRY
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) { return fuzz_command_line(data, size); }
#endif
