// Drives an exchange through the stand-in the way a module's entry function does:
// poll the block in hand with acquire loads, fill and send it when free, read it
// back when its tag returns, pass free blocks on once everything is sent.
#pragma once

#include "block_state.h"
#include "quon.h"
#include "quon_standin.h"

#include <array>
#include <cstdint>
#include <functional>
#include <vector>

namespace standin_test {

using quon::buffer_of;
using quon::load_state;
using quon::store_state;

// A block as it came back.
struct returned_block {
    int32_t tag = 0;
    int32_t words[5] = {}; // reserved, rows, width, first, pitch
    std::array<uint8_t, QUON_BUFFER_BYTES> buffer{};
};

// Fills the buffer and words of the block numbered `number` and returns its tag.
using block_filler = std::function<int32_t(int number, xfer_block *block)>;

struct exchange_log {
    bool started = false;
    std::vector<returned_block> returned;    // in the order they came back
    int free_blocks_passed = 0;              // free blocks handed on while draining
    bool always_other_block = true;          // quon_send returned the other block each time
    bool busy_after_send = true;             // a sent block never read as free before its tag returned
};

// Runs one exchange of `count` blocks and stops it.
exchange_log run_exchange(const void *image, const void *args, int args_len, int count, const block_filler &fill);

} // namespace standin_test
