// The exchange loop of the modules that send one kind of block (tag QUON_TAG_ROWS):
// the fill side runs ahead while there is work to send, the read-back side follows in
// the order the blocks were sent, and the loop ends when every block is back.
//
// The module's batches are a type with four named members:
//   bool all_back() const;                 every result placed: the loop ends
//   bool more_to_send() const;             a free block should carry another batch
//   void place(xfer_block *block);         fill a free block with the next batch
//   void take_back(const xfer_block *block); place a returned block's results
#pragma once

#include "binding.h"
#include "busy_wait.h"

namespace block_loop {

template <typename Batches>
void run(Batches &batches, xfer_block *block)
{
    while (!batches.all_back()) {
        const int32_t state = quon::load_state(block);
        if (state == QUON_STATE_FREE) {
            if (batches.more_to_send()) {
                batches.place(block);
                quon::store_state(block, QUON_TAG_ROWS);
            }
            // With nothing left to send the free block goes on unchanged.
            block = quon_send(block);
        } else if (state == QUON_TAG_ROWS) {
            batches.take_back(block);
            quon::store_state(block, QUON_STATE_FREE);
        } else {
            quon::wait_while(block, state); // the coprocessor still has it
        }
    }
}

} // namespace block_loop
