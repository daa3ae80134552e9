#include "exchange_driver.h"

#include <cstring>

namespace standin_test {

exchange_log run_exchange(const void *image, const void *args, int args_len, int count, const block_filler &fill)
{
    exchange_log log;
    xfer_block *block = quon_start(image, args, args_len);
    // A refused start leaves started false and nothing returned.
    if (!block)
        return log;
    log.started = true;
    const xfer_block *blocks[2] = {block, nullptr};
    int sent = 0;
    std::vector<int32_t> tags_sent;
    while (static_cast<int>(log.returned.size()) < count) {
        const int32_t state = load_state(block);
        // A busy block yields no next block, so the loop polls it again.
        xfer_block *next = nullptr;
        if (state == QUON_STATE_FREE) {
            if (sent < count) {
                const int32_t tag = fill(sent++, block);
                tags_sent.push_back(tag);
                store_state(block, tag);
                next = quon_send(block);
                const int32_t after = load_state(block);
                if (after != QUON_STANDIN_BUSY && after != tag)
                    log.busy_after_send = false;
            } else {
                next = quon_send(block);
                ++log.free_blocks_passed;
            }
        } else if (state != QUON_STANDIN_BUSY) {
            returned_block r;
            r.tag = state;
            r.words[0] = block->reserved;
            r.words[1] = block->rows;
            r.words[2] = block->width;
            r.words[3] = block->first;
            r.words[4] = block->pitch;
            std::memcpy(r.buffer.data(), buffer_of(block), r.buffer.size());
            log.returned.push_back(r);
            store_state(block, QUON_STATE_FREE);
        }
        if (next) {
            if (!blocks[1] && next != block)
                blocks[1] = next;
            // The first other block seen becomes the second of the pair; the same block back, or a
            // third address, clears the flag.
            if (next == block || (next != blocks[0] && next != blocks[1]))
                log.always_other_block = false;
            block = next;
        }
    }
    quon_stop();
    return log;
}

} // namespace standin_test
