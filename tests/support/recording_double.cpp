/*
 * Stands in for the quon access library. inject() points a loaded module's
 * quon_start/send/stop/test variables at static trampolines, which forward to the single
 * RecordingDouble held in active_double. The double logs each call as an Event, copies start
 * arguments and every sent block, and reports misuse through error(). It hands blocks back at
 * once, or, with a busy_hold_, marks them busy and lets a worker thread hand them back after that
 * delay. Blocks store buffer addresses as 32-bit words, so both blocks and both buffers are mapped
 * below 4 GiB.
 */
#include "recording_double.h"

#include "block_state.h"

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>

namespace test_support {

// ---------------------------------------------------------------------------
// LoadedModule

LoadedModule::LoadedModule(const std::string &path, int flags) : path_(path)
{
    // flags 0 means RTLD_LOCAL; RTLD_NOW resolves every symbol at load, so a missing one fails
    // here and not on first call.
    handle_ = dlopen(path.c_str(), RTLD_NOW | (flags == 0 ? RTLD_LOCAL : flags));
    if (handle_ == nullptr) {
        const char *why = dlerror();
        throw std::runtime_error("cannot load module " + path + ": " + (why ? why : "?"));
    }
}

LoadedModule::~LoadedModule()
{
    if (handle_ != nullptr)
        dlclose(handle_);
}

bool LoadedModule::exports(const char *name) const
{
    return dlsym(handle_, name) != nullptr;
}

void *LoadedModule::address_of(const char *name) const
{
    void *p = dlsym(handle_, name);
    if (p == nullptr)
        throw std::runtime_error("module " + path_ + " does not export " + name);
    return p;
}

// ---------------------------------------------------------------------------
// RecordingDouble

namespace {
// The trampolines take no context, so they reach the double only through this pointer.
std::atomic<RecordingDouble *> active_double{nullptr};

using quon::load_state;
using quon::store_state;
} // namespace

// With 4096-byte pages, each buffer's lead of 4096 - QUON_BUFFER_BYTES puts it at the end of its
// span, against the trailing guard, with pattern bytes before it that buffers_fenced() checks.
RecordingDouble::RecordingDouble()
    : block_page_(2 * sizeof(xfer_block), 0, true),
      buffers_{GuardedMapping(QUON_BUFFER_BYTES, 4096 - QUON_BUFFER_BYTES, true),
               GuardedMapping(QUON_BUFFER_BYTES, 4096 - QUON_BUFFER_BYTES, true)}
{
    blocks_[0] = reinterpret_cast<xfer_block *>(block_page_.data());
    blocks_[1] = blocks_[0] + 1;
    for (int i = 0; i < 2; ++i) {
        // The address must fit the 32-bit buffer word written below.
        if (reinterpret_cast<uintptr_t>(buffers_[i].data()) >> 32 != 0 ||
            reinterpret_cast<uintptr_t>(buffers_[i].data()) % 8 != 0)
            throw std::runtime_error("recording double: buffer not 8-byte aligned below 4 GiB");
        std::memset(blocks_[i], 0, sizeof(xfer_block));
        blocks_[i]->buffer = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(buffers_[i].data()));
    }
    RecordingDouble *expected = nullptr;
    // Registers this double only if none is active; the worker does not exist yet, so this throw
    // leaves no thread behind.
    if (!active_double.compare_exchange_strong(expected, this))
        throw std::logic_error("recording double: another double is already active");
    // Started last, after every step that can throw, so a failed constructor never leaves a
    // joinable std::thread to be destroyed.
    worker_ = std::thread([this] { worker_loop(); });
}

RecordingDouble::~RecordingDouble()
{
    // Queued blocks are handed back before quit_ is set; the worker returns only once its queue is
    // empty.
    drain();
    {
        std::lock_guard<std::mutex> lock(mutex_);
        quit_ = true;
    }
    wake_.notify_all();
    worker_.join();
    // Cleared after the worker has joined; trampolines called later report that no double is
    // active.
    active_double.store(nullptr);
}

// Sets the module's inited flag to 1 and its four quon_* variables to the static trampolines.
void RecordingDouble::inject(const LoadedModule &module)
{
    *module.sym<int>("inited") = 1;
    *module.sym<quon_start_fn *>("quon_start") = &start_fn;
    *module.sym<quon_send_fn *>("quon_send") = &send_fn;
    *module.sym<quon_stop_fn *>("quon_stop") = &stop_fn;
    *module.sym<quon_test_fn *>("quon_test") = &test_fn;
}

std::string RecordingDouble::protocol() const
{
    // Example: "start send1 send2 stop", where each send shows the block state read at the call.
    std::string out;
    for (const Event &e : events_) {
        if (!out.empty())
            out += ' ';
        switch (e.kind) {
        case Event::start: out += "start"; break;
        case Event::send: out += "send" + std::to_string(e.tag); break;
        case Event::stop: out += "stop"; break;
        case Event::test: out += "test"; break;
        }
    }
    return out;
}

bool RecordingDouble::buffers_fenced() const
{
    for (const GuardedMapping &m : buffers_)
        for (uint8_t *p = m.span_begin(); p != m.data(); ++p)
            if (*p != guard_pattern(p))
                return false;
    return true;
}

void RecordingDouble::error(const std::string &what)
{
    // Kept for the test to inspect and reported at once as a non-fatal failure.
    errors_.push_back(what);
    ADD_FAILURE() << "access library misused: " << what;
}

int RecordingDouble::index_of(const xfer_block *block) const
{
    for (int i = 0; i < 2; ++i)
        if (block == blocks_[i])
            return i;
    return -1;
}

xfer_block *RecordingDouble::start_fn(const void *image, const void *args, int args_len)
{
    RecordingDouble *d = active_double.load();
    if (d == nullptr) {
        ADD_FAILURE() << "quon_start called with no recording double active";
        return nullptr;
    }
    return d->start(image, args, args_len);
}

xfer_block *RecordingDouble::send_fn(xfer_block *block)
{
    RecordingDouble *d = active_double.load();
    if (d == nullptr) {
        ADD_FAILURE() << "quon_send called with no recording double active";
        // With no double active, the block is given straight back.
        return block;
    }
    return d->send(block);
}

void RecordingDouble::stop_fn(void)
{
    RecordingDouble *d = active_double.load();
    if (d == nullptr) {
        ADD_FAILURE() << "quon_stop called with no recording double active";
        return;
    }
    d->stop();
}

int RecordingDouble::test_fn(void)
{
    RecordingDouble *d = active_double.load();
    if (d == nullptr) {
        ADD_FAILURE() << "quon_test called with no recording double active";
        return 0;
    }
    // Recorded here directly; the other trampolines leave recording to the member functions.
    d->events_.push_back({Event::test, 0});
    ++d->tests_;
    return d->test_result_;
}

xfer_block *RecordingDouble::start(const void *image, const void *args, int args_len)
{
    events_.push_back({Event::start, 0});
    // The argument bytes are copied now, since the caller's memory may change later.
    StartRecord record{image, {}, args, args_len};
    if (args != nullptr && args_len > 0) {
        const auto *bytes = static_cast<const uint8_t *>(args);
        record.args.assign(bytes, bytes + args_len);
    }
    // The index is this start's position in starts_, counting from 0, so fail_start_index_ can
    // fail one particular start. A failed start is still recorded but leaves running_ false.
    const int index = static_cast<int>(starts_.size());
    starts_.push_back(std::move(record));
    if (running_)
        error("quon_start while an exchange is running");
    if (fail_all_starts_ || index == fail_start_index_)
        return nullptr;
    running_ = true;
    for (int i = 0; i < 2; ++i) {
        xfer_block *b = blocks_[i];
        // Each descriptor word is poisoned so the module has to fill it; send() checks that
        // reserved is never changed.
        store_state(b, 0);
        b->reserved = kPoison;
        b->rows = b->width = b->first = b->pitch = kPoison;
        std::memset(buffers_[i].data(), buffer_fill_, QUON_BUFFER_BYTES);
    }
    return blocks_[0];
}

xfer_block *RecordingDouble::send(xfer_block *block)
{
    const int i = index_of(block);
    // An unknown block gets an error, and blocks_[0] is returned so the caller still receives a
    // block.
    if (i < 0) {
        error("quon_send of a block the library did not hand out");
        return blocks_[0];
    }
    const int32_t state = load_state(block);
    events_.push_back({Event::send, state});
    if (!running_)
        error("quon_send outside an exchange");
    // A busy block is refused: only its event is logged and the other block is returned.
    if (state == kBusyState) {
        error("quon_send of a block the coprocessor side still owns");
        return blocks_[1 - i];
    }
    // State 0 means nothing to process: the block is swapped for the other one and nothing enters
    // sent_.
    if (state != 0) {
        SentBlock sent;
        sent.tag = state;
        sent.rows = block->rows;
        sent.width = block->width;
        sent.first = block->first;
        sent.pitch = block->pitch;
        sent.reserved = block->reserved;
        std::memcpy(sent.buffer.data(), buffers_[i].data(), QUON_BUFFER_BYTES);
        sent.start_index = static_cast<int>(starts_.size()) - 1;
        sent.block = i;
        sent_.push_back(sent);
        if (block->reserved != kPoison)
            error("the module wrote the block's reserved word");
        // With no hold, the model runs and the tag is written back before send returns. Otherwise
        // the block is marked busy and queued for the worker.
        if (busy_hold_.count() == 0) {
            hand_back(i, sent);
        } else {
            store_state(block, kBusyState);
            {
                std::lock_guard<std::mutex> lock(mutex_);
                queue_.emplace_back(i, sent);
            }
            wake_.notify_all();
        }
    }
    return blocks_[1 - i];
}

void RecordingDouble::hand_back(int i, const SentBlock &sent)
{
    if (model_)
        model_(sent, buffers_[i].data());
    // The model fills the buffer before the tag is stored, so a module polling the state sees
    // finished data once it leaves kBusyState.
    store_state(blocks_[i], sent.tag);
}

void RecordingDouble::worker_loop()
{
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        // Wakes for an item or for quit; it returns only when the queue is empty, so every queued
        // block is handed back.
        wake_.wait(lock, [this] { return quit_ || !queue_.empty(); });
        if (queue_.empty())
            return;
        auto item = std::move(queue_.front());
        queue_.pop_front();
        // Set before unlocking, so drain() cannot return between the pop and hand_back().
        worker_busy_ = true;
        const auto hold = busy_hold_;
        lock.unlock();
        std::this_thread::sleep_for(hold);
        hand_back(item.first, item.second);
        lock.lock();
        worker_busy_ = false;
        idle_.notify_all();
    }
}

void RecordingDouble::drain()
{
    std::unique_lock<std::mutex> lock(mutex_);
    // Returns once nothing is queued and no item is in flight.
    idle_.wait(lock, [this] { return queue_.empty() && !worker_busy_; });
}

void RecordingDouble::stop()
{
    events_.push_back({Event::stop, 0});
    ++stops_;
    if (!running_)
        error("quon_stop without a running exchange");
    // Cleared even after a misuse error, so the next start is not also flagged.
    running_ = false;
    for (int i = 0; i < 2; ++i) {
        const int32_t state = load_state(blocks_[i]);
        // Blocks still out are reported; drain() then waits for the worker to finish them.
        if (state == kBusyState)
            error("quon_stop while block " + std::to_string(i) + " is still out");
    }
    drain();
}

} // namespace test_support
