// Blocks sent by the host, in the order sent, for the coprocessor to take; and the
// host's request to stop. Host and coprocessor take turns on one thread (the
// coprocessor runs as a fiber inside the host's calls), so nothing here locks.
#pragma once

#include <array>
#include <cstdint>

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
    void request_stop() { stop_ = true; }

    // Coprocessor side: the next block sent, if any.
    bool take_next(sent_block &out);
    bool stop_requested() const { return stop_; }

private:
    std::array<sent_block, 2> ring_{};
    int head_ = 0;
    int count_ = 0;
    bool stop_ = false;
};

} // namespace standin
