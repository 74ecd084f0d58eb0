// What the walks of one format learned in the scan of one file, for the walks of later
// candidates. A walk that follows a chain (blocks, chunks, pages, runs) records the outcome of the
// chain at the positions it passed; a later candidate whose chain reaches one of them stops there
// and takes that outcome, since chains from different starts that meet run alike from there. So
// the positions of a file are walked once per format, however many candidates stand in it.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "detect/formats.h"

namespace delvaro {

class WalkMemo {
public:
    // The memo stops learning at this many positions (16 bytes each), so that its memory stays
    // bounded whatever the file holds.
    static constexpr size_t MaxEntries = size_t{1} << 20;

    // The outcome recorded at position (a chain's end, or whatever the walk stores), if any.
    std::optional<int64_t> Recall(int64_t position) const;
    // Records the outcome at position (position >= 0); an earlier record of it stays.
    void Record(int64_t position, int64_t outcome);
    // The scan has come to position: a full memo forgets what lies before it, which no later
    // candidate's walk (they all begin further on) can reach, and so goes on learning.
    void Advance(int64_t position) {
        if (used_ >= MaxEntries && position > floor_) Forget(position);
    }
    // The positions held; MaxEntries from the first record it refused or forgot on, so that a
    // memo that lost something is never taken to know every place its walks passed.
    size_t Size() const { return lost_ ? MaxEntries : used_; }

private:
    struct Slot {
        int64_t position = -1;  // -1: empty
        int64_t outcome = 0;
    };
    size_t SlotOf(int64_t position) const;
    void Grow();
    void Forget(int64_t below);

    std::vector<Slot> slots_;
    size_t used_ = 0;
    int64_t floor_ = 0;  // where the last forgetting stopped
    bool lost_ = false;
};

// One memo per format, for the scan of one file.
class WalkMemos {
public:
    WalkMemo& Of(FormatId format) { return memos_[static_cast<size_t>(format)]; }

private:
    std::array<WalkMemo, FormatCount> memos_;
};

}  // namespace delvaro
