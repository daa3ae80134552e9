// What the stand-in runs on: the emulator engine's version, and whether a guest
// store costs about what a guest load does (the engine keeps stores on its inline
// path) or far more (every store leaves for the engine's slow path).
#pragma once

#include <string>

namespace standin {

struct engine_report {
    bool opened = false;
    unsigned major = 0;
    unsigned minor = 0;
    unsigned patch = 0;
    // The engine's shared library as loaded (empty when the engine is linked in
    // statically): shows whether the build's preferred engine is the one in use.
    std::string library;
    // Per guest instruction, in nanoseconds of this thread's processor time.
    double store_ns = 0;
    double load_ns = 0;
    bool stores_inline = false;
};

// Times a short guest loop of stores against the same loop of loads on a fresh
// engine (a few milliseconds at most).
engine_report probe_engine();

// The report in one line, for `imageops info`: "unicorn X.Y.Z (LIBRARY), store path ...".
std::string describe(const engine_report &report);

} // namespace standin
