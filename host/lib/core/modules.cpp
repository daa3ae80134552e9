/*
 * Finds, loads and caches coprocessor modules as shared libraries and reads values from them.
 * ModuleSet::get returns a cached module, or tries candidate paths in order, opens the first
 * readable one with dlopen, and keeps it only when it exports init. Module then resolves symbols
 * in that handle. access_library_engine opens the access library by its build-time path and asks
 * it to describe its engine.
 */
#include "modules.h"

#include "error.h"

#include <climits>
#include <cstring>
#include <dlfcn.h>
#include <unistd.h>

#ifndef IMAGEOPS_BUILD_TREE
// Empty when the build gives no value: candidates then skips the build tree, and the access
// library path is empty.
#define IMAGEOPS_BUILD_TREE ""
#endif
#ifndef IMAGEOPS_ACCESS_LIBRARY
#define IMAGEOPS_ACCESS_LIBRARY ""
#endif

namespace imageops {

namespace {

std::string program_directory()
{
    char buf[PATH_MAX];
    // readlink does not add a terminator, so one byte is held back and n gives the length; for
    // "/usr/bin/tool" the result is "/usr/bin", and a failure gives an empty string.
    ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n <= 0)
        return {};
    std::string path(buf, static_cast<size_t>(n));
    auto slash = path.find_last_of('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

bool exists(const std::string &path) { return access(path.c_str(), R_OK) == 0; }

} // namespace

const std::vector<std::string> &module_names()
{
    static const std::vector<std::string> names = {"biplex", "fullkern", "edgelift", "hscale",
                                                   "vscale", "skew",     "inkmap"};
    return names;
}

const std::vector<std::string> &module_images(const std::string &module)
{
    static const std::map<std::string, std::vector<std::string>> images = {
        {"biplex", {"biplex3x3", "biplex5x5", "biplex7x7", "biplex9x9", "biplex11x11", "biplex13x13", "wrows", "wcols"}},
        {"fullkern", {"fullkern3x3", "fullkern5x5"}},
        {"edgelift", {"edgelift"}},
        {"hscale", {"hscale"}},
        {"vscale", {"vscale"}},
        {"skew", {"skew"}},
        {"inkmap", {"inkmap"}},
    };
    static const std::vector<std::string> none;
    auto it = images.find(module);
    // An unknown module gets a static empty list, so the returned reference stays valid.
    return it == images.end() ? none : it->second;
}

std::string access_library_path() { return IMAGEOPS_ACCESS_LIBRARY; }

std::string access_library_engine()
{
    // Opened as the modules open it, so the handle is shared with theirs.
    void *library = dlopen(access_library_path().c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!library)
        return {};
    using describe_fn = int(char *, int);
    std::string line;
    if (auto *describe = reinterpret_cast<describe_fn *>(dlsym(library, "quon_describe_engine"))) {
        // Two calls: the first with no buffer returns the length, the second fills length + 1
        // bytes including the terminator, which is then trimmed, so a length of 12 uses a 13-byte
        // buffer and yields 12 characters. A missing library or symbol, or a length of 0 or less,
        // gives an empty string.
        const int length = describe(nullptr, 0);
        if (length > 0) {
            line.resize(static_cast<size_t>(length) + 1);
            describe(line.data(), length + 1);
            line.resize(static_cast<size_t>(length));
        }
    }
    dlclose(library);
    return line;
}

void *Module::symbol(const char *name) const { return dlsym(handle_, name); }

bool Module::coprocessor_usable() const
{
    auto *load = function<int()>("load_shared_code");
    // A module whose load_shared_code is missing or returns 0 cannot use the coprocessor.
    return load != nullptr && load() != 0;
}

// Always throws, and tells an unavailable access library apart from parameters the module turned
// down.
void Module::refused(const std::string &what) const
{
    if (!coprocessor_usable())
        throw Error(name_ + ": coprocessor access library unavailable (" + access_library_path() + ")");
    throw Error(name_ + ": parameters refused: " + what);
}

void exchange_failed(const Module &module)
{
    throw Error(module.name() + ": the coprocessor did not take the job (no transfer block)");
}

int Module::image_words(const std::string &image) const
{
    auto *bytes = static_cast<const uint8_t *>(symbol(image.c_str()));
    if (bytes == nullptr)
        return -1;
    // Assembles bytes 8 to 11 of the symbol as a big-endian number, so the bytes 00 00 01 00 give
    // 256; -1 means the symbol is absent.
    return (bytes[8] << 24) | (bytes[9] << 16) | (bytes[10] << 8) | bytes[11];
}

ModuleSet::ModuleSet(std::string directory) : directory_(std::move(directory)) {}

std::vector<std::string> ModuleSet::candidates(const std::string &name) const
{
    // A set directory is the only place looked in; otherwise the program's own directory comes
    // before the build tree.
    if (!directory_.empty())
        return {directory_ + "/" + name + ".so"};
    std::vector<std::string> paths;
    std::string here = program_directory();
    if (!here.empty())
        paths.push_back(here + "/" + name + ".so");
    std::string tree = IMAGEOPS_BUILD_TREE;
    if (!tree.empty())
        paths.push_back(tree + "/" + name + "/" + name + ".so");
    return paths;
}

std::string ModuleSet::locate(const std::string &name) const
{
    for (const auto &path : candidates(name))
        if (exists(path))
            return path;
    return {};
}

Module &ModuleSet::get(const std::string &name)
{
    auto it = loaded_.find(name);
    if (it != loaded_.end())
        return *it->second;
    std::string path = locate(name);
    if (path.empty()) {
        std::string looked;
        for (const auto &c : candidates(name))
            looked += (looked.empty() ? "" : ", ") + c;
        throw Error("module " + name + " not found (looked for " + looked + ")");
    }
    void *handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr)
        throw Error("module " + name + " cannot be loaded: " + dlerror());
    auto module = std::make_unique<Module>(name, path, handle);
    // A library that opens but has no init is not kept, so every cached module exports init.
    if (module->symbol("init") == nullptr)
        throw Error("module " + name + " (" + path + ") has no init");
    // The unique_ptr in loaded_ owns the module, so the returned reference stays valid while the
    // set lives, and later calls for the same name return it.
    return *(loaded_[name] = std::move(module));
}

} // namespace imageops
