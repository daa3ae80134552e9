// imageops: image operations on the media coprocessor, one subcommand per job.
#include "arguments.h"
#include "batch.h"
#include "commands.h"
#include "error.h"
#include "file_options.h"
#include "image_file.h"
#include "operations.h"
#include "progress_bar.h"

#include <cstdio>
#include <filesystem>
#include <unistd.h>

#ifndef IMAGEOPS_VERSION
#define IMAGEOPS_VERSION "unknown"
#endif

using namespace imageops;
using namespace imageops::cli;

namespace {

// Prints where the access library and each module are, and whether each module can use the
// coprocessor. Returns 0 only when every listed module was found, loaded and reported usable, else
// 1.
int info(ModuleSet &modules)
{
    std::string library = access_library_path();
    std::printf("access library: %s (%s)\n", library.c_str(),
                access(library.c_str(), R_OK) == 0 ? "present" : "not found");
    const std::string engine = access_library_engine();
    std::printf("engine: %s\n", engine.empty() ? "not described by the access library" : engine.c_str());
    bool all_usable = true;
    for (const auto &name : module_names()) {
        std::string path = modules.locate(name);
        // A module with no path is reported and counts against the status, but it is not loaded.
        if (path.empty()) {
            std::printf("%-9s not found\n", name.c_str());
            all_usable = false;
            continue;
        }
        // An Error from loading or querying one module is printed on that module's line, so the
        // remaining modules are still listed.
        try {
            Module &m = modules.get(name);
            bool usable = m.coprocessor_usable();
            all_usable = all_usable && usable;
            std::printf("%-9s %s (coprocessor %s)\n", name.c_str(), path.c_str(), usable ? "usable" : "unavailable");
            std::string images;
            for (const auto &image : module_images(name)) {
                // A negative word count is shown as a missing image.
                int words = m.image_words(image);
                images += " " + image + (words < 0 ? std::string(" (missing)") : " (" + std::to_string(words) + " words)");
            }
            std::printf("          images:%s\n", images.c_str());
        } catch (const Error &e) {
            std::printf("%-9s %s\n", name.c_str(), e.what());
            all_usable = false;
        }
    }
    // Usable only when every module can run its jobs.
    std::printf("coprocessor: %s\n", all_usable ? "usable" : "not usable");
    return all_usable ? 0 : 1;
}

// Help wins wherever --help or -h appears among the arguments, even after files or other options.
bool wants_help(const std::vector<std::string> &rest)
{
    for (const auto &a : rest)
        if (a == "--help" || a == "-h")
            return true;
    return false;
}

// Where the job runs: this process for one job, else forked workers, which are
// started before any module is loaded here. modules keeps this process's modules.
std::unique_ptr<Coprocessors> coprocessors_for(int jobs, const std::string &module_dir,
                                               std::unique_ptr<ModuleSet> &modules)
{
    // With several jobs, modules stays null and the forked workers load their own. With one job,
    // the ModuleSet goes into the caller's pointer so it outlives the Coprocessors that refers to
    // it. Callers declare modules before coprocessors, so the Coprocessors is destroyed first.
    if (jobs > 1)
        return std::make_unique<Coprocessors>(jobs, module_dir);
    modules = std::make_unique<ModuleSet>(module_dir);
    return std::make_unique<Coprocessors>(*modules);
}

int run_command(const Command &command, const std::vector<std::string> &rest)
{
    Arguments args(rest, valued_options(command), common_flags(), all_valued_options(), command.name);
    bool batch = args.has("out-dir");
    // Batch mode is chosen by --out-dir alone. A single output takes its format from its file
    // name, so --format without --out-dir is a usage error with exit status 2.
    if (args.has("format") && !batch)
        throw UsageError("--format goes with --out-dir (a single output's format follows its name)");
    if (batch ? args.positionals().empty() : args.positionals().size() != 2)
        throw UsageError(batch ? command.name + " --out-dir DIR takes one or more inputs"
                               : command.name + " takes an input and an output file (see imageops " + command.name +
                                     " --help)");
    // Defaults to the processor count capped at 64. An explicit value must lie in 1..64.
    int jobs = args.integer("jobs", std::min(available_processors(), 64), 1, 64);
    // The job's options checked before any file is read, on a stand-in image.
    check_job(command.job(args, make_image(1, 1, Colour::rgb, false)));
    bool quiet = args.has("quiet");
    std::string module_dir = args.text("modules");

    if (batch) {
        std::string out_dir = args.text("out-dir");
        auto files = batch_files(args.positionals(), out_dir, args.text("format"));
        std::error_code ec;
        // create_directories reports no error when the folder already exists. The is_directory
        // check also catches a path that exists as a plain file.
        std::filesystem::create_directories(out_dir, ec);
        if (ec || !std::filesystem::is_directory(out_dir))
            throw Error(out_dir + ": cannot make the output folder" + (ec ? " (" + ec.message() + ")" : ""));
        std::unique_ptr<ModuleSet> modules;
        auto coprocessors = coprocessors_for(jobs, module_dir, modules);
        int failed = 0;
        {
            // The bar lives in its own scope, so its destructor clears the terminal line before
            // the status is returned.
            ProgressBar bar(command.name, !quiet);
            failed = run_batch(*coprocessors, command, args, files, bar);
        }
        return failed == 0 ? 0 : 1;
    }

    const std::string &in_path = args.positionals()[0], &out_path = args.positionals()[1];
    check_output(out_path); // refuse an output that cannot be written before any work
    // Write options are parsed before the input is read, so a bad --quality or --compression fails
    // without reading the file.
    WriteOptions write = write_options(args);
    Image input = read_image(in_path, read_options(args));
    // The job is built again here from the real input image.
    JobOptions job = command.job(args, input);
    std::unique_ptr<ModuleSet> modules;
    auto coprocessors = coprocessors_for(jobs, module_dir, modules);
    Image output;
    {
        // Scoped so the bar is cleared from the terminal before write_image runs or any error
        // message is printed.
        ProgressBar bar(command.name, !quiet);
        // run_job reports fractions through this callback, and the bar redraws only when the whole
        // percent changes.
        output = run_job(*coprocessors, input, job, [&bar](double f) { bar.update(f); });
    }
    write_image(out_path, output, write);
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    std::vector<std::string> rest(argv + 1, argv + argc);
    // With no arguments, the overview goes to standard error with status 2, as for a usage error.
    // An explicit help request prints it to standard output with status 0.
    if (rest.empty()) {
        std::fputs(overview_help().c_str(), stderr);
        return 2;
    }
    std::string command = rest.front();
    rest.erase(rest.begin());
    // Only the first argument is taken as the command, so 'imageops --help blur' shows the
    // overview, not blur's help.
    if (command == "--help" || command == "-h" || command == "help") {
        std::fputs(overview_help().c_str(), stdout);
        return 0;
    }
    if (command == "--version") {
        std::printf("imageops %s\n", IMAGEOPS_VERSION);
        return 0;
    }
    // Installed before any command runs.
    remove_partial_output_on_signals();
    try {
        if (command == "info") {
            if (wants_help(rest)) {
                std::fputs("Usage: imageops info [--modules DIR]\n"
                           "  Shows where the access library and each module are, the engine an\n"
                           "  emulating access library runs on, whether each module can use the\n"
                           "  coprocessor, and its program images. Exit status 0 when every module\n"
                           "  can, else 1.\n",
                           stdout);
                return 0;
            }
            // info accepts only --modules, and any file argument is refused just below.
            Arguments args(rest, {"modules"}, {});
            if (!args.positionals().empty())
                throw UsageError("info takes no files");
            ModuleSet modules(args.text("modules"));
            return info(modules);
        }
        const Command *c = find_command(command);
        if (c == nullptr)
            throw UsageError("unknown command '" + command + "' (see imageops --help)");
        if (wants_help(rest)) {
            std::fputs(command_help(*c).c_str(), stdout);
            return 0;
        }
        return run_command(*c, rest);
    } catch (const UsageError &e) {
        std::fprintf(stderr, "imageops: %s\n", e.what());
        return 2;
    } catch (const std::exception &e) {
        std::fprintf(stderr, "imageops: %s\n", e.what());
        return 1;
    }
}
