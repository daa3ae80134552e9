// A recording test double of the access library, and a loaded module to inject it
// into.
//
//   LoadedModule m(BIPLEX_SO);              // dlopen by path
//   RecordingDouble quon;                   // one active at a time
//   quon.inject(m);                         // inited = 1, the four pointers -> quon
//   quon.set_model([](const SentBlock &b, uint8_t *buffer) { ... what the image does ... });
//   auto init = m.sym<void *(const void *, int)>("init");
//
// The double owns two blocks and two 2048-byte buffers below 4 GiB, each buffer
// ending right against an inaccessible page. quon_start returns block 0 and every
// quon_send returns the other block of the one passed. A block sent with a tag is
// snapshotted (words and buffer, as the module left them), the model runs over its
// live buffer and the tag comes back: at once, or, in busy mode, after the block
// has been held at kBusyState for a while on a worker thread. Blocks come back in the
// order sent. A free block passed unchanged is simply handed back.
//
// The module's path reaches a test as a compile definition:
//   target_compile_definitions(t PRIVATE BIPLEX_SO="$<TARGET_FILE:biplex>")
//   add_dependencies(t biplex)
#pragma once

#include "quon.h"

#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "guarded_memory.h"

namespace test_support {

// A module opened with dlopen(path, RTLD_NOW | RTLD_LOCAL) and closed at the end.
class LoadedModule {
public:
    explicit LoadedModule(const std::string &path, int flags = 0);
    ~LoadedModule();
    LoadedModule(const LoadedModule &) = delete;
    LoadedModule &operator=(const LoadedModule &) = delete;

    // The exported object or function `name` as a T*: sym<int>("inited"),
    // sym<int(void)>("load_shared_code"). Throws (failing the test with the name)
    // when the module does not export it.
    template <class T>
    T *sym(const char *name) const
    {
        return reinterpret_cast<T *>(address_of(name));
    }
    bool exports(const char *name) const;
    const std::string &path() const { return path_; }
    void *handle() const { return handle_; }

private:
    void *address_of(const char *name) const;
    std::string path_;
    void *handle_ = nullptr;
};

struct StartRecord {
    const void *image;
    std::vector<uint8_t> args; // args_len bytes copied from args (none when args is null)
    const void *args_pointer;
    int args_len;
};

struct SentBlock {
    int32_t tag;
    int32_t rows, width, first, pitch;
    int32_t reserved;
    std::array<uint8_t, QUON_BUFFER_BYTES> buffer; // as the module filled it
    int start_index;  // which quon_start (0-based) this block belongs to
    int block;        // 0 or 1: which of the double's blocks carried it
};

// One call of the access library, in order: start, send (with the state the block
// was passed with; 0 for a free block passed on), stop, test.
struct Event {
    enum Kind { start, send, stop, test } kind;
    int32_t tag;
};

using Model = std::function<void(const SentBlock &sent, uint8_t *buffer)>;

class RecordingDouble {
public:
    // Value a block's state holds while the double keeps it busy.
    static constexpr int32_t kBusyState = 0x55;
    // Value of the words the modules do not write, at each quon_start.
    static constexpr int32_t kPoison = 0x5a5a5a5a;

    RecordingDouble();
    ~RecordingDouble();
    RecordingDouble(const RecordingDouble &) = delete;
    RecordingDouble &operator=(const RecordingDouble &) = delete;

    // Sets the module's inited to 1 and its four pointers to this double's functions.
    void inject(const LoadedModule &module);

    // What the program image would do with a block's buffer (default: nothing).
    void set_model(Model model) { model_ = std::move(model); }
    // Makes every quon_start return null (true) or succeed (false).
    void fail_start(bool fail) { fail_all_starts_ = fail; }
    // Makes the quon_start with this 0-based index return null.
    void fail_start_at(int index) { fail_start_index_ = index; }
    // What quon_test answers.
    void set_test_result(int result) { test_result_ = result; }
    // Holds every tagged block busy for this long on a worker thread before the
    // model runs and the tag comes back (zero: at once, on the caller's thread).
    void set_busy(std::chrono::microseconds hold) { busy_hold_ = hold; }
    // Byte the buffers hold at each quon_start.
    void set_buffer_fill(uint8_t value) { buffer_fill_ = value; }

    const std::vector<StartRecord> &starts() const { return starts_; }
    const std::vector<SentBlock> &sent() const { return sent_; }
    const std::vector<Event> &events() const { return events_; }
    int stop_count() const { return stops_; }
    int test_count() const { return tests_; }
    // The events as text, e.g. "start send1 send1 send0 stop".
    std::string protocol() const;
    // Misuse of the protocol seen so far (also reported as test failures).
    const std::vector<std::string> &errors() const { return errors_; }
    // True when nothing before either buffer, in its page, was written.
    bool buffers_fenced() const;

    xfer_block *block(int i) const { return blocks_[i]; }
    uint8_t *buffer(int i) const { return buffers_[i].data(); }

    // The C-callable operations, routed to the active double.
    static xfer_block *start_fn(const void *image, const void *args, int args_len);
    static xfer_block *send_fn(xfer_block *block);
    static void stop_fn(void);
    static int test_fn(void);

private:
    xfer_block *start(const void *image, const void *args, int args_len);
    xfer_block *send(xfer_block *block);
    void stop();
    void error(const std::string &what);
    int index_of(const xfer_block *block) const;
    void hand_back(int block, const SentBlock &sent);
    void worker_loop();
    void drain();

    GuardedMapping block_page_;
    xfer_block *blocks_[2];
    GuardedMapping buffers_[2];

    Model model_;
    bool fail_all_starts_ = false;
    int fail_start_index_ = -1;
    int test_result_ = 1;
    std::chrono::microseconds busy_hold_{0};
    uint8_t buffer_fill_ = 0xcd;

    std::vector<StartRecord> starts_;
    std::vector<SentBlock> sent_;
    std::vector<Event> events_;
    std::vector<std::string> errors_;
    int stops_ = 0;
    int tests_ = 0;
    bool running_ = false;

    // Busy mode: blocks in flight, handed back in order by one worker thread.
    std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable idle_;
    std::deque<std::pair<int, SentBlock>> queue_;
    bool worker_busy_ = false;
    bool quit_ = false;
    std::thread worker_;
};

} // namespace test_support
