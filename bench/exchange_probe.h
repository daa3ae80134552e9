// Stands between the modules and the access library, so that one run can time the
// operations through the emulated coprocessor, count what the coprocessor executes
// for each program image, and time the host side alone against a coprocessor that
// hands every block straight back.
#pragma once

#include "modules.h"

#include <cstdint>
#include <map>
#include <string>

namespace bench {

enum class ExchangeMode {
    coprocessor, // the access library of this build, as the modules would bind it
    counting,    // the same, counting instructions and stores per program image
    instant,     // no coprocessor: a sent block is done at once, its buffer untouched
};

struct ImageCounts {
    uint64_t instructions = 0;
    uint64_t stores = 0;
    uint64_t exchanges = 0;
};

// The coprocessor thread's processor time in exchanges run without counting.
struct ImageTime {
    uint64_t engine_ns = 0;
    uint64_t exchanges = 0;
};

class ExchangeProbe {
public:
    // Opens the access library and binds every module of the set to the probe.
    // Throws imageops::Error when a module or the library cannot be loaded.
    explicit ExchangeProbe(imageops::ModuleSet &modules);
    ~ExchangeProbe();

    void set_mode(ExchangeMode mode);
    // Counts gathered since the last reset, by program image name.
    std::map<std::string, ImageCounts> counts() const;
    void reset_counts();
    // The same for the engine's processor time (empty when the access library
    // does not report it).
    std::map<std::string, ImageTime> times() const;
    void reset_times();
    // Exchanges started through the access library (not the instant double) so far.
    uint64_t exchanges() const;
};

} // namespace bench
