// Blocks sent by the host, in the order sent, handed to the coprocessor thread;
// and the host's request to stop. The coprocessor thread waits here while there
// is nothing to do: a short spin first, since the host usually sends the next
// block within microseconds, then asleep on the condition variable.
#pragma once

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace standin {

// A block as the host sent it: which of the two, its tag and its words at offsets
// 8 to 24 (reserved, rows, width, first, pitch), taken when it was sent.
struct sent_block {
    int index = 0;
    int32_t tag = 0;
    int32_t words[5] = {};
};

class block_queue {
public:
    // Host side. At most two blocks are ever queued: a block is queued only when
    // sent with a tag and not again until it has come back.
    void push(const sent_block &block);
    void request_stop();

    // Coprocessor side: waits for the next block and returns true with it, or
    // returns false once stop was requested and every block sent before has been
    // taken.
    bool wait_next(sent_block &out);

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::array<sent_block, 2> ring_{};
    int head_ = 0;
    int count_ = 0;
    bool stop_ = false;
    // Mirrors count_ > 0 || stop_, for the spin before the sleep.
    std::atomic<bool> ready_{false};
};

} // namespace standin
