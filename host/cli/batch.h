// Many files with one command: each input's result goes to an output folder
// under the input's name, the files spread over the coprocessor workers, each
// worker loading its modules once.
#pragma once

#include "commands.h"
#include "coprocessors.h"
#include "progress_bar.h"

#include <string>
#include <vector>

namespace imageops::cli {

struct BatchFile {
    std::string input, output;
};

// The output of every input in directory out_dir, its extension replaced by
// format when that is not empty. Throws UsageError when two inputs would share
// an output.
std::vector<BatchFile> batch_files(const std::vector<std::string> &inputs, const std::string &out_dir,
                                   const std::string &format);

// Runs the command on every file, reports each failure on standard error as it
// happened to that file, and returns how many failed.
int run_batch(Coprocessors &coprocessors, const Command &command, const Arguments &args,
              const std::vector<BatchFile> &files, ProgressBar &bar);

} // namespace imageops::cli
