// The command line's options for reading and writing image files: their names, what
// they turn into, and their lines of the help text.
#pragma once

#include "arguments.h"
#include "image_file.h"

#include <set>
#include <string>

namespace imageops::cli {

// Options that take a value, and flags, for every command that reads and writes files.
const std::set<std::string> &file_valued_options();
const std::set<std::string> &file_flag_options();

// Throw Error for a value out of range.
ReadOptions read_options(const Arguments &args);
WriteOptions write_options(const Arguments &args);

// The options' lines for --help.
const char *file_options_help();

} // namespace imageops::cli
