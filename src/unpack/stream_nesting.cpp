/*
 * Keeps a stack of nested finds, the file's own at the bottom, and unwinds or grows it as the
 * chain of each find asks.
 */
#include "unpack/stream_nesting.h"

#include <algorithm>

namespace delvaro {

namespace {

bool BeginsWith(const std::vector<WithinLink>& chain, const std::vector<WithinLink>& prefix) {
    return prefix.size() <= chain.size() && std::equal(prefix.begin(), prefix.end(), chain.begin());
}

}  // namespace

NestedFinds& NestingByStream::Of(const std::vector<WithinLink>& chain) {
    // With levels {}, [a] and [a,b], a find in [a,c] drops [a,b], keeps [a] and then pushes [a,c].
    while (levels_.size() > 1 && !BeginsWith(chain, levels_.back().chain)) {
        leftOutBefore_ += levels_.back().nested.LeftOut();
        levels_.pop_back();
    }
    if (levels_.back().chain != chain) levels_.push_back(Level{chain, NestedFinds(listNested_)});
    // Good only until the next Of or BeginFile, which may move or drop the levels.
    return levels_.back().nested;
}

void NestingByStream::BeginFile() {
    // Summed before the levels go, so the count runs on across files.
    leftOutBefore_ = LeftOut();
    levels_.clear();
    levels_.push_back(Level{{}, NestedFinds(listNested_)});
}

int64_t NestingByStream::LeftOut() const {
    int64_t total = leftOutBefore_;
    for (const Level& level : levels_) total += level.nested.LeftOut();
    return total;
}

}  // namespace delvaro
