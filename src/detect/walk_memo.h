// What the walks of one format learned in the scan of one file, for the walks of later
// candidates. A walk that follows a chain (blocks, chunks, pages, runs) records the outcome of the
// chain at the positions it passed; a later candidate whose chain reaches one of them stops there
// and takes that outcome, since chains from different starts that meet run alike from there. So
// the positions of a file are walked once per format, however many candidates stand in it.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "detect/formats.h"

namespace delvaro {

class WalkMemo {
public:
    // The memo holds at most this many records (16 bytes each), so that its memory stays
    // bounded whatever the file holds.
    static constexpr size_t MaxEntries = size_t{1} << 20;

    // A smaller bound for a format whose walks need few records at once (those just ahead of
    // the scan): its memo then forgets the rest sooner and stays small. Set before the first
    // record; at least 1024.
    void Bound(size_t entries) { limit_ = std::clamp<size_t>(entries, 1024, MaxEntries); }

    // A record's key is a position, or a position tagged with a number of the walk's own (its
    // kind and state, below 2^23, from KeyOf), for walks that keep several spaces of records.
    static constexpr int PositionBits = 40;
    // The position stands in the low bits, moved by a multiple of the tag so that the keys of
    // one position differ low down too (the table's hash spreads those), the tag above it; the
    // key is one to one and gives its position back. Positions from 2^40 on are not keyed.
    static int64_t KeyOf(int64_t position, int64_t tag) {
        const uint64_t moved = static_cast<uint64_t>(position) + Moved(tag);
        return static_cast<int64_t>(static_cast<uint64_t>(tag) << PositionBits | (moved & Low));
    }
    static int64_t PositionOf(int64_t key) {
        const int64_t tag = key >> PositionBits;
        return static_cast<int64_t>((static_cast<uint64_t>(key) - Moved(tag)) & Low);
    }

    // The outcome recorded under key (a chain's end, or whatever the walk stores), if any.
    std::optional<int64_t> Recall(int64_t key) const;
    // Records the outcome under key (key >= 0); an earlier record of it stays. A full memo
    // refuses it, and the key's position counts as lost.
    void Record(int64_t key, int64_t outcome);
    // The same, where the larger of an earlier record and this outcome stays: for outcomes
    // that say how far a chain is known, which a later walk may have taken further.
    void RecordLarger(int64_t key, int64_t outcome);
    // The scan has come to position. A full memo forgets the records of positions well behind
    // it, which no later candidate's walk (they all begin further on) reaches; if that leaves it
    // more than half full, it gives up those furthest ahead as well, which walks reach last, so
    // that it goes on learning what the next candidates need.
    void Advance(int64_t position) {
        if (used_ >= limit_) Forget(position - Behind);
    }
    size_t Size() const { return used_; }
    // False where a record of this position may have been refused or given up, so that a
    // missing record there does not mean the walks never learned it.
    bool Whole(int64_t position) const { return position < lostFrom_ || position > lostTo_; }

private:
    static constexpr uint64_t Low = (uint64_t{1} << PositionBits) - 1;
    static uint64_t Moved(int64_t tag) { return static_cast<uint64_t>(tag) * 0x9E3779B97Fu; }
    // How far before the candidate's position a walk may begin (a header before its signature).
    static constexpr int64_t Behind = 65536;

    struct Slot {
        int64_t key = -1;  // -1: empty
        int64_t outcome = 0;
    };
    size_t SlotOf(int64_t key) const;
    void Keep(int64_t key, int64_t outcome, bool larger);
    void Grow();
    void Forget(int64_t below);
    void Lose(int64_t from, int64_t to) {
        lostFrom_ = std::min(lostFrom_, from);
        lostTo_ = std::max(lostTo_, to);
    }

    std::vector<Slot> slots_;
    size_t used_ = 0;
    size_t limit_ = MaxEntries;
    // The positions whose records may be missing: none while lostFrom_ > lostTo_.
    int64_t lostFrom_ = INT64_MAX;
    int64_t lostTo_ = -1;
};

// One memo per format, for the scan of one file.
class WalkMemos {
public:
    WalkMemo& Of(FormatId format) { return memos_[static_cast<size_t>(format)]; }

private:
    std::array<WalkMemo, FormatCount> memos_;
};

}  // namespace delvaro
