// What hscale and vscale share beyond their argument record: a batch's record slots,
// and the exchange loop in which a batch record (tag QUON_TAG_RECORD) goes out ahead
// of the batch's data blocks (QUON_TAG_DATA), results coming back in the order sent.
#pragma once

#include "binding.h"
#include "busy_wait.h"
#include "phase_taps.h"
#include "resample_records.h"

#include <cstdint>
#include <cstring>

namespace batch_exchange {


// Fills offsets[g] with each output's first-tap position relative to the batch's
// first output, and copies each output's phase block from args into the record.
inline void gather(unsigned char *record, int32_t *offsets, const unsigned char *args, const int16_t *positions,
                   const uint8_t *phases, int count)
{
    for (int g = 0; g < count; ++g) {
        offsets[g] = positions[g] - positions[0];
        std::memcpy(record + RESAMPLE_BATCH_SLOTS + RESAMPLE_PHASE_BLOCK_BYTES * g,
                    phase_taps::block_of(args, phases[g] & 31), RESAMPLE_PHASE_BLOCK_BYTES);
    }
}

// The exchange's loop: the fill side runs ahead, the read-back side follows in the
// order the blocks were sent. The module's call state has these named members:
//   bool batch_pending;                    the open batch is all sent (or none is open)
//   bool all_back() const;                 every result placed: the loop ends
//   bool batches_left() const;             another batch is still to open
//   void start_batch(unsigned char *buffer); open it: its record into a free buffer
//   void fill_block(xfer_block *block);    the open batch's next data into a free block
//   void read_back(const xfer_block *block); a returned data block's results placed
template <typename Call>
void run(Call &c, xfer_block *block)
{
    while (!c.all_back()) {
        const int32_t state = quon::load_state(block);
        if (state == QUON_STATE_FREE) {
            if (c.batch_pending && c.batches_left()) {
                c.start_batch(quon::buffer_of(block));
                quon::store_state(block, QUON_TAG_RECORD);
            } else if (!c.batch_pending) {
                c.fill_block(block);
                quon::store_state(block, QUON_TAG_DATA);
            }
            // Otherwise everything is out: the block goes on unchanged.
            block = quon_send(block);
        } else if (state == QUON_TAG_RECORD) {
            quon::store_state(block, QUON_STATE_FREE);
        } else if (state == QUON_TAG_DATA) {
            c.read_back(block);
            quon::store_state(block, QUON_STATE_FREE);
        } else {
            quon::wait_while(block, state); // the coprocessor still has it
        }
    }
}

} // namespace batch_exchange
