// Finding, loading and initialising the seven operation modules.
#pragma once

#include "image_ops_entries.h"

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace imageops {

// Entry signatures, as the modules declare them.
using area_entry = plane_entry_fn;
using long_area_entry = biplex_applyn_fn;
using scale_entry = scale_apply_fn;
using skew_entry = skew_apply_fn;
using inkmap_entry = inkmap_convert_fn;

using biplex_init = biplex_init_fn;
using fullkern_init = fullkern_init_fn;
using edgelift_init = edgelift_init_fn;
using taps_init = scale_init_fn;
using inkmap_init = inkmap_init_fn;

// The module names, in the order the tool lists them.
const std::vector<std::string> &module_names();
// The program images a module carries.
const std::vector<std::string> &module_images(const std::string &module);

// One loaded module. It stays loaded for the life of the process: a module binds
// the access library once and never lets it go.
class Module {
public:
    Module(std::string name, std::string path, void *handle) : name_(std::move(name)), path_(std::move(path)), handle_(handle) {}
    const std::string &name() const { return name_; }
    const std::string &path() const { return path_; }
    void *symbol(const char *name) const;
    template <typename T> T *function(const char *name) const { return reinterpret_cast<T *>(symbol(name)); }

    // Asks the module whether the access library is bound and usable.
    bool coprocessor_usable() const;
    // A null init result, turned into the reason: the access library could not be
    // used, or the module refused the parameters. Always throws Error.
    [[noreturn]] void refused(const std::string &what) const;
    // Calls init with the arguments and returns the entry, or throws via refused().
    template <typename Entry, typename Init, typename... Args> Entry *init(const std::string &what, Args... args) const
    {
        auto *entry = function<Init>("init")(args...);
        if (entry == nullptr)
            refused(what);
        return reinterpret_cast<Entry *>(entry);
    }
    // Code word count of an exported program image (its header's third word), or -1.
    int image_words(const std::string &image) const;

private:
    std::string name_, path_;
    void *handle_;
};

// A module's entry reported a failed exchange. Always throws Error.
[[noreturn]] void exchange_failed(const Module &module);

// Where modules are looked for: an explicit directory when one is given; else the
// directory of the running program (an installed tool keeps its modules beside
// it); else the build tree this tool came from, one directory per module.
class ModuleSet {
public:
    explicit ModuleSet(std::string directory = {});
    // The loaded module, or Error naming where it was looked for.
    Module &get(const std::string &name);
    // Where name would be loaded from, or empty when no candidate file exists.
    std::string locate(const std::string &name) const;
    std::vector<std::string> candidates(const std::string &name) const;

private:
    std::string directory_;
    std::map<std::string, std::unique_ptr<Module>> loaded_;
};

// The access library path the modules of this build open.
std::string access_library_path();

// The access library's own line about the engine it runs on (the stand-in's
// quon_describe_engine), or empty when it cannot be opened or has no such line.
std::string access_library_engine();

} // namespace imageops
