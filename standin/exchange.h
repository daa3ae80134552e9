// One exchange between the host and a program image: the two blocks, the queue
// of sent blocks and the coprocessor, which runs inside the host's calls.
#pragma once

#include "block_queue.h"
#include "coprocessor.h"
#include "image_check.h"
#include "transfer_blocks.h"

#include <memory>
#include <mutex>

namespace standin {

class exchange {
public:
    // Loads the image and runs its set-up up to its wait for the first block;
    // null when the blocks, the engine or the coprocessor's stack cannot be had.
    static std::unique_ptr<exchange> start(const checked_image &image, const void *args, int args_len,
                                           bool counting,
                                           std::chrono::milliseconds answer_limit = default_answer_limit);
    ~exchange();

    xfer_block *first() const { return blocks_.block(0); }
    bool counted() const { return counting_; }
    // Whether the block hook runs on every translated block of this exchange, or
    // its engine already knows the image's hot blocks (engine.h).
    bool hooks_every_block() const { return core_->hooks_every_block(); }

    // A block with a tag is marked busy and queued, and the coprocessor works
    // through the queue before this returns (so the block comes back with its
    // tag); a free (or busy) one is left as it is. Returns the other block.
    xfer_block *send(xfer_block *block);

    // Raises the stop bit once every sent block is done and runs the image to its
    // idle loop. Returns what the image executed (when counting).
    exchange_counts stop();

private:
    exchange() = default;

    transfer_blocks blocks_;
    block_queue queue_;
    std::unique_ptr<coprocessor> core_;
    bool counting_ = false;
    // The coprocessor runs in the thread of whichever call resumes it; a host that
    // sends from two threads at once (the modules never do) takes turns here
    // rather than running one fiber on two stacks.
    std::mutex turn_;
};

} // namespace standin
