// Which translated blocks of an image the engine's block hook can skip.
//
// The hook drives the control word where the image waits for it; the blocks an
// image spends its time in, working on a buffer, need no hook. While an engine
// runs an image with the hook on every block, it counts each block it enters while
// the image holds an unfinished buffer, and marks every block it enters otherwise
// (the image has written 0 and waits, has had no buffer yet, or has the stop bit):
// those are where the image looks at the control word. The blocks that took
// nearly all the entries and were never marked can then run without the hook.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace standin {

class block_census {
public:
    // A fresh count for an image of `words` code words at `load`.
    void reset(uint32_t load, size_t words);

    void entered_working(uint32_t address)
    {
        const uint32_t i = (address - load_) >> 2;
        if (i < working_.size())
            ++working_[i];
    }
    void entered_waiting(uint32_t address)
    {
        const uint32_t i = (address - load_) >> 2;
        if (i < waiting_.size())
            waiting_[i] = 1;
    }

    // The start addresses, in order, of the blocks to leave without the hook; none
    // until enough blocks have been seen, or when the hook would still run often.
    std::vector<uint32_t> hot_blocks() const;

private:
    uint32_t load_ = 0;
    std::vector<uint64_t> working_;
    std::vector<uint8_t> waiting_;
};

} // namespace standin
