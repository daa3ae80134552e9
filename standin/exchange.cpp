/*
 * Runs one exchange on the caller's thread. start allocates the blocks, builds the coprocessor
 * over them and the queue, and runs it to its first wait. send queues a tagged block and resumes
 * the coprocessor until it waits again. stop requests a stop and runs the image out for its
 * counts. send and stop hold turn_, so only one thread resumes the coprocessor at a time.
 */
#include "exchange.h"

#include "block_state.h"
#include "quon_standin.h"

namespace standin {

std::unique_ptr<exchange> exchange::start(const checked_image &image, const void *args, int args_len, bool counting,
                                          std::chrono::milliseconds answer_limit)
{
    std::unique_ptr<exchange> ex(new exchange());
    ex->counting_ = counting;
    if (!ex->blocks_.allocate())
        return nullptr;
    ex->core_ = coprocessor::create(image, args, args_len, counting, ex->blocks_, ex->queue_, answer_limit);
    if (!ex->core_)
        return nullptr;
    ex->core_->run_until_waiting();
    return ex;
}

exchange::~exchange()
{
    if (core_ && !core_->finished())
        stop();
}

xfer_block *exchange::send(xfer_block *block)
{
    std::lock_guard lock(turn_);
    const int32_t tag = quon::load_state(block);
    if (tag != QUON_STATE_FREE && tag != QUON_STANDIN_BUSY) {
        sent_block sent;
        sent.index = blocks_.index_of(block);
        sent.tag = tag;
        sent.words[0] = block->reserved;
        sent.words[1] = block->rows;
        sent.words[2] = block->width;
        sent.words[3] = block->first;
        sent.words[4] = block->pitch;
        // The block is marked busy before it is queued, so sending it again before it comes back
        // leaves it alone.
        quon::store_state(block, QUON_STANDIN_BUSY);
        queue_.push(sent);
        core_->run_until_waiting();
    }
    return blocks_.other(block);
}

exchange_counts exchange::stop()
{
    std::lock_guard lock(turn_);
    queue_.request_stop();
    core_->run_until_waiting();
    return core_->counts();
}

} // namespace standin
