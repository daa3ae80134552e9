/*
 * Sits between the modules and the access library, so that each exchange the modules start can be
 * forwarded to the library, answered at once, or counted. The constructor resolves the library's
 * entry points by name. It then marks every module as already bound and overwrites the module's
 * start, send, stop and test pointers with the probe functions here. Each probe function reads the
 * shared mode: in instant mode it answers from InstantDouble, and otherwise it forwards to the
 * library. probe_start records which image is running, and the following probe_stop files that
 * exchange's counters or engine time under the image's name. All tallies sit in file-scope maps
 * behind one mutex, which the ExchangeProbe methods copy out and clear.
 */
#include "exchange_probe.h"

#include "error.h"
#include "quon.h"
#include "quon_standin.h"

#include <dlfcn.h>
#include <sys/mman.h>

#include <atomic>
#include <mutex>

namespace bench {

namespace {

// Filled by the constructor; a missing entry point makes construction throw, except
// read_engine_time, which may stay null.
struct Library {
    quon_start_fn *start = nullptr;
    quon_send_fn *send = nullptr;
    quon_stop_fn *stop = nullptr;
    quon_test_fn *test = nullptr;
    quon_set_counting_fn *set_counting = nullptr;
    quon_read_counters_fn *read_counters = nullptr;
    quon_read_engine_time_fn *read_engine_time = nullptr; // optional
};

Library library;
// Read by every probe call and written only by set_mode; starts as coprocessor.
std::atomic<ExchangeMode> mode{ExchangeMode::coprocessor};
std::mutex counts_mutex;
// Keyed by the address a module symbol for a program image resolves to, which is the pointer
// probe_start receives.
std::map<const void *, std::string> image_names;
std::map<std::string, ImageCounts> counted;
std::map<std::string, ImageTime> timed;
// Set by probe_start and read by the next probe_stop, so each exchange's figures go to the image
// that started it.
const void *running_image = nullptr;

// Two blocks and their buffers below 4 GiB, as the access library keeps them.
struct InstantDouble {
    xfer_block *blocks = nullptr;
    int next = 0;

    void open()
    {
        // MAP_32BIT keeps the mapping below 4 GiB so each buffer address fits the 32-bit buffer
        // field; the blocks sit at its start, with buffer 0 at offset 2048 and buffer 1 at offset
        // 4096.
        void *memory = mmap(nullptr, 8192, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_32BIT, -1, 0);
        if (memory == MAP_FAILED)
            throw imageops::Error("cannot map the instant double's blocks");
        blocks = static_cast<xfer_block *>(memory);
        auto base = reinterpret_cast<uintptr_t>(memory);
        blocks[0].buffer = static_cast<uint32_t>(base + 2048);
        blocks[1].buffer = static_cast<uint32_t>(base + 4096);
    }
    xfer_block *start()
    {
        blocks[0].state = 0;
        blocks[1].state = 0;
        // Block 0 goes out first, so sends return block 1, then 0, then 1, alternating.
        next = 1;
        return &blocks[0];
    }
    // The sent block keeps its tag, which tells the module its results are back.
    xfer_block *send(xfer_block *)
    {
        xfer_block *other = &blocks[next];
        next ^= 1;
        return other;
    }
};

InstantDouble instant;

std::atomic<uint64_t> exchanges_started{0};

xfer_block *probe_start(const void *image, const void *args, int args_len)
{
    // Instant exchanges are neither counted in exchanges() nor recorded as the running image.
    if (mode == ExchangeMode::instant)
        return instant.start();
    exchanges_started.fetch_add(1, std::memory_order_relaxed);
    running_image = image;
    return library.start(image, args, args_len);
}

xfer_block *probe_send(xfer_block *block)
{
    return mode == ExchangeMode::instant ? instant.send(block) : library.send(block);
}

void probe_stop()
{
    if (mode == ExchangeMode::instant)
        return;
    library.stop();
    std::lock_guard lock(counts_mutex);
    auto name = image_names.find(running_image);
    // A start pointer that no module symbol matched is filed under "?".
    const std::string &image = name == image_names.end() ? "?" : name->second;
    if (mode == ExchangeMode::counting) {
        uint64_t instructions = 0, stores = 0;
        // Read only after the library has stopped the exchange, and added to the running image's
        // totals.
        library.read_counters(&instructions, &stores);
        ImageCounts &c = counted[image];
        c.instructions += instructions;
        c.stores += stores;
        c.exchanges += 1;
    } else if (library.read_engine_time) {
        ImageTime &t = timed[image];
        t.engine_ns += library.read_engine_time();
        t.exchanges += 1;
    }
}

int probe_test()
{
    return mode == ExchangeMode::instant ? 1 : library.test();
}

template <typename T> T *library_symbol(void *handle, const char *name)
{
    void *p = dlsym(handle, name);
    if (p == nullptr)
        throw imageops::Error(std::string("the access library lacks ") + name);
    return reinterpret_cast<T *>(p);
}

template <typename T> T &module_object(imageops::Module &module, const char *name)
{
    return *static_cast<T *>(module.symbol(name));
}

} // namespace

ExchangeProbe::ExchangeProbe(imageops::ModuleSet &modules)
{
    std::string path = imageops::access_library_path();
    void *handle = dlopen(path.c_str(), RTLD_NOW);
    if (handle == nullptr)
        throw imageops::Error("cannot open the access library " + path + ": " + dlerror());
    library.start = library_symbol<quon_start_fn>(handle, "quon_start");
    library.send = library_symbol<quon_send_fn>(handle, "quon_send");
    library.stop = library_symbol<quon_stop_fn>(handle, "quon_stop");
    library.test = library_symbol<quon_test_fn>(handle, "quon_test");
    library.set_counting = library_symbol<quon_set_counting_fn>(handle, "quon_set_counting");
    library.read_counters = library_symbol<quon_read_counters_fn>(handle, "quon_read_counters");
    // Resolved with plain dlsym rather than library_symbol, so a library without it leaves the
    // pointer null instead of throwing.
    library.read_engine_time = reinterpret_cast<quon_read_engine_time_fn *>(dlsym(handle, "quon_read_engine_time"));
    instant.open();

    // A module whose binding state is already set never opens the library itself.
    for (const std::string &name : imageops::module_names()) {
        imageops::Module &module = modules.get(name);
        module_object<int>(module, "inited") = 1;
        module_object<quon_start_fn *>(module, "quon_start") = probe_start;
        module_object<quon_send_fn *>(module, "quon_send") = probe_send;
        module_object<quon_stop_fn *>(module, "quon_stop") = probe_stop;
        module_object<quon_test_fn *>(module, "quon_test") = probe_test;
        // Images whose symbol the module cannot resolve get no entry and would be filed under "?".
        for (const std::string &image : imageops::module_images(name))
            if (const void *p = module.symbol(image.c_str()))
                image_names[p] = image;
    }
}

ExchangeProbe::~ExchangeProbe()
{
    // Turns the library's counting off and sends any later exchanges back to the library.
    set_mode(ExchangeMode::coprocessor);
}

void ExchangeProbe::set_mode(ExchangeMode m)
{
    // Counting in the library is on for counting mode only and off for the other two modes.
    library.set_counting(m == ExchangeMode::counting ? 1 : 0);
    mode = m;
}

std::map<std::string, ImageCounts> ExchangeProbe::counts() const
{
    std::lock_guard lock(counts_mutex);
    // Returns a copy, so the caller can read it while exchanges keep adding to the live map.
    return counted;
}

void ExchangeProbe::reset_counts()
{
    std::lock_guard lock(counts_mutex);
    counted.clear();
}

std::map<std::string, ImageTime> ExchangeProbe::times() const
{
    std::lock_guard lock(counts_mutex);
    return timed;
}

void ExchangeProbe::reset_times()
{
    std::lock_guard lock(counts_mutex);
    timed.clear();
}

uint64_t ExchangeProbe::exchanges() const
{
    // Callers take the difference of two readings around a piece of work to get that work's
    // exchanges.
    return exchanges_started.load(std::memory_order_relaxed);
}

} // namespace bench
