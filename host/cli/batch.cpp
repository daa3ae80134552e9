/*
 * Maps each input to a path in the output folder and runs one command over every file through
 * Coprocessors::run, each job reading, processing and writing its own file. Each job's outcome
 * goes into a slot of an anonymous shared mapping, so a job done in another process can still
 * report back. Once the run returns, the caller reads the slots in input order, prints each
 * failure and counts them.
 */
#include "batch.h"

#include "file_options.h"

#include "image_file.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <set>
#include <sys/mman.h>

namespace imageops::cli {

namespace {

// What a worker leaves for each file: in shared memory, since the file may be
// done in another process.
struct FileResult {
    // Starts at 0 because anonymous mappings are zero-filled, so a slot no job wrote reads as
    // success.
    int failed;
    // snprintf cuts longer messages to 499 characters plus the terminator.
    char message[500];
};

class SharedResults {
public:
    // A zero-length mmap fails, so an empty file list still maps one slot.
    explicit SharedResults(size_t count) : bytes_(sizeof(FileResult) * (count ? count : 1))
    {
        // MAP_SHARED keeps writes made by a forked worker visible to this process.
        void *p = mmap(nullptr, bytes_, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
        if (p == MAP_FAILED)
            throw Error(std::string("cannot share memory with the workers: ") + std::strerror(errno));
        results_ = static_cast<FileResult *>(p);
    }
    ~SharedResults() { munmap(results_, bytes_); }
    SharedResults(const SharedResults &) = delete;
    SharedResults &operator=(const SharedResults &) = delete;
    FileResult &operator[](size_t i) { return results_[i]; }

private:
    size_t bytes_;
    FileResult *results_;
};

} // namespace

std::vector<BatchFile> batch_files(const std::vector<std::string> &inputs, const std::string &out_dir,
                                   const std::string &format)
{
    std::vector<BatchFile> files;
    std::set<std::string> outputs;
    for (const auto &input : inputs) {
        std::filesystem::path name = std::filesystem::path(input).filename();
        if (!format.empty())
            name.replace_extension("." + format);
        std::string output = (std::filesystem::path(out_dir) / name).string();
        // Catches inputs such as a/x.png and b/x.png, or x.png and x.jpg when format is "png",
        // that reduce to one output name.
        if (!outputs.insert(output).second)
            throw UsageError("two inputs would both be written to " + output);
        files.push_back({input, output});
    }
    return files;
}

int run_batch(Coprocessors &coprocessors, const Command &command, const Arguments &args,
              const std::vector<BatchFile> &files, ProgressBar &bar)
{
    SharedResults results(files.size());
    coprocessors.run(
        static_cast<int>(files.size()),
        [&](ModuleSet &modules) {
            // Called once per worker with the modules it loaded; the returned function does file
            // i, so each file reuses those modules.
            return [&, loaded = &modules](int i) {
                const BatchFile &file = files[i];
                try {
                    // Runs before the input is read, so an unwritable output fails without reading
                    // the image.
                    check_output(file.output);
                    WriteOptions write = write_options(args);
                    Image in = read_image(file.input, read_options(args));
                    JobOptions job = command.job(args, in);
                    Coprocessors here(*loaded);
                    write_image(file.output, run_job(here, in, job), write);
                } catch (const std::exception &e) {
                    std::string message = e.what();
                    // Prefixes the input's name only when the message does not already begin with
                    // it.
                    if (message.rfind(file.input, 0) != 0)
                        message = file.input + ": " + message;
                    results[i].failed = 1;
                    std::snprintf(results[i].message, sizeof results[i].message, "%s", message.c_str());
                }
                // Every file, failed or not, counts as one unit of work; the progress callback
                // below divides the sum by the file count.
                return 1.0;
            };
        },
        [&](double done) { bar.update(done / double(files.size())); });
    // Cleared before the failures are printed so they do not mix with the bar's line.
    bar.clear();
    int failed = 0;
    for (size_t i = 0; i < files.size(); ++i)
        if (results[i].failed) {
            std::fprintf(stderr, "imageops: %s\n", results[i].message);
            ++failed;
        }
    return failed;
}

} // namespace imageops::cli
