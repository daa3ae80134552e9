// Runs the imageops tool as a user would, with its exit status and everything it
// printed.
#pragma once

#include "modules.h"

#include <cstdio>
#include <string>
#include <sys/wait.h>

namespace imageops::test {

struct ToolRun {
    int status;
    std::string output; // standard output and standard error
};

inline ToolRun run_tool(const std::string &arguments, const std::string &prefix = {})
{
    std::string command = prefix + std::string(IMAGEOPS_TOOL) + " " + arguments + " 2>&1";
    FILE *pipe = popen(command.c_str(), "r");
    ToolRun run{-1, {}};
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, pipe)) > 0)
        run.output.append(buf, n);
    int status = pclose(pipe);
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

inline bool coprocessor_ready(std::initializer_list<const char *> names)
{
    ModuleSet modules;
    for (const char *name : names)
        if (modules.locate(name).empty() || !modules.get(name).coprocessor_usable())
            return false;
    return true;
}

} // namespace imageops::test
