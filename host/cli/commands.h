// The tool's commands: their options, their help, and the job each makes of its
// arguments.
#pragma once

#include "arguments.h"
#include "image_job.h"

#include <set>
#include <string>
#include <vector>

namespace imageops::cli {

struct Command {
    std::string name;
    std::string help;                // usage lines and what the command does
    std::set<std::string> valued;    // the command's own options
    bool borders = false;            // takes --border and --border-value
    // The job, from the arguments and the input image. Throws Error.
    JobOptions (*job)(const Arguments &args, const Image &image) = nullptr;
};

const std::vector<Command> &commands();
const Command *find_command(const std::string &name);

// The overview (imageops --help) and the help of one command.
std::string overview_help();
std::string command_help(const Command &command);
// Options every file command takes, and their help.
const std::set<std::string> &common_options();
const std::set<std::string> &common_flags();

// The valued options a command takes: its own, the border options where it
// filters, and those of every file command.
std::set<std::string> valued_options(const Command &command);
// Every valued option some command takes.
std::set<std::string> all_valued_options();

// "#rrggbb", "#rrggbbaa", "none" (transparent) or a grey level 0..255.
Rgba parse_colour(const std::string &text);

} // namespace imageops::cli
