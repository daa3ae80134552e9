#include "block_census.h"

#include <algorithm>
#include <numeric>

namespace standin {

namespace {

// Entries seen before a choice is made: a few buffers' worth for the images'
// inner loops.
constexpr uint64_t entries_to_choose = 1u << 14;
// At most this many blocks go without the hook (each unhooked block costs the
// engine one more hook range to look through where the hook does run), and they
// are worth it only when they take at least half of the entries.
constexpr size_t most_hot_blocks = 16;

} // namespace

void block_census::reset(uint32_t load, size_t words)
{
    load_ = load;
    working_.assign(words, 0);
    waiting_.assign(words, 0);
}

std::vector<uint32_t> block_census::hot_blocks() const
{
    const uint64_t total = std::accumulate(working_.begin(), working_.end(), uint64_t(0));
    if (total < entries_to_choose)
        return {};
    std::vector<uint32_t> candidates;
    for (uint32_t i = 0; i < working_.size(); ++i)
        if (working_[i] > 0 && !waiting_[i])
            candidates.push_back(i);
    std::sort(candidates.begin(), candidates.end(),
              [&](uint32_t a, uint32_t b) { return working_[a] > working_[b]; });
    std::vector<uint32_t> hot;
    uint64_t covered = 0;
    // Enough blocks to leave the hook under one entry in 64.
    for (uint32_t i : candidates) {
        if (hot.size() == most_hot_blocks || (total - covered) * 64 <= total)
            break;
        hot.push_back(load_ + 4 * i);
        covered += working_[i];
    }
    if (covered * 2 < total)
        return {};
    std::sort(hot.begin(), hot.end());
    return hot;
}

} // namespace standin
