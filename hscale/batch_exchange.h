// What hscale and vscale share beyond their argument record: a batch's record slots,
// and the exchange loop in which a batch record (tag QUON_TAG_RECORD) goes out ahead
// of the batch's data blocks (QUON_TAG_DATA), results coming back in the order sent.
#pragma once

#include "binding.h"
#include "busy_wait.h"
#include "phase_taps.h"

#include <cstdint>
#include <cstring>

namespace batch_exchange {

constexpr int record_bytes = 288;
constexpr int record_offsets = 16; // one byte per output: its first tap from the batch's first
constexpr int record_slots = 32;   // one phase block per output

// Fills offsets[g] with each output's first-tap position relative to the batch's
// first output, and copies each output's phase block from args into the record.
inline void gather(unsigned char *record, int32_t *offsets, const unsigned char *args, const int16_t *positions,
                   const uint8_t *phases, int count)
{
    for (int g = 0; g < count; ++g) {
        offsets[g] = positions[g] - positions[0];
        std::memcpy(record + record_slots + phase_taps::block_bytes * g, phase_taps::block_of(args, phases[g] & 31),
                    phase_taps::block_bytes);
    }
}

// The exchange's loop: the fill side runs ahead, the read-back side follows in the
// order the blocks were sent. The module's call state has a batch_pending flag, and
// the module defines, found by argument-dependent lookup: all_back(c),
// batches_left(c), start_batch(c, buffer), fill_block(c, block), read_back(c, block).
template <typename Call>
void run(Call &c, xfer_block *block)
{
    while (!all_back(c)) {
        const int32_t state = quon::load_state(block);
        if (state == QUON_STATE_FREE) {
            if (c.batch_pending && batches_left(c)) {
                start_batch(c, quon::buffer_of(block));
                quon::store_state(block, QUON_TAG_RECORD);
            } else if (!c.batch_pending) {
                fill_block(c, block);
                quon::store_state(block, QUON_TAG_DATA);
            }
            // Otherwise everything is out: the block goes on unchanged.
            block = quon_send(block);
        } else if (state == QUON_TAG_RECORD) {
            quon::store_state(block, QUON_STATE_FREE);
        } else if (state == QUON_TAG_DATA) {
            read_back(c, block);
            quon::store_state(block, QUON_STATE_FREE);
        } else {
            quon::wait_while(block, state); // the coprocessor still has it
        }
    }
}

} // namespace batch_exchange
