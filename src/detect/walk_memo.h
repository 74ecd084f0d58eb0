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

// The trail of a chain whose every step counts an amount (the bytes a run of pixels decodes to),
// for walks that go on to where their amount reaches a total: the first boundary of each stretch
// the chain passed, in order, with the amount counted from the trail's start to there, up to the
// furthest boundary a walk reached, and whether the file ends there. A walk that meets the trail
// finds the boundary it needs by a search of the amounts instead of walking there. For chains
// whose steps are shorter than a stretch, so that every stretch they pass holds a point.
class CountTrail {
public:
    // A point is its boundary's place in the stretch below the amount, in 64 bits: stretches of
    // up to 2 MiB, amounts below 2^42.
    static constexpr int PlaceBits = 21;
    static constexpr int64_t MostCount = int64_t{1} << (63 - PlaceBits);
    // A trail that would hold more points (8 MiB) keeps every other one, in stretches twice as
    // long, so that one chain through a file of any size fits.
    static constexpr size_t MostPoints = size_t{1} << 20;

    struct Point {
        int64_t position;
        int64_t count;
    };

    bool Empty() const { return points_.empty(); }
    size_t Size() const { return points_.size(); }

    // The index of the point at position, where the trail holds its stretch there.
    std::optional<size_t> IndexOf(int64_t position) const {
        const int64_t index = (position >> shift_) - firstStretch_;
        if (index < 0 || index >= static_cast<int64_t>(points_.size()) ||
            (points_[static_cast<size_t>(index)] & PlaceMask) != Place(position)) {
            return {};
        }
        return static_cast<size_t>(index);
    }
    Point At(size_t index) const {
        const uint64_t packed = points_[index];
        return {(firstStretch_ + static_cast<int64_t>(index)) << shift_ |
                    static_cast<int64_t>(packed & PlaceMask),
                static_cast<int64_t>(packed >> PlaceBits)};
    }
    // The last point from index `from` on whose amount is below total (the point at `from` must
    // be): the boundary a walk that needs total goes on from.
    size_t LastBelow(size_t from, int64_t total) const {
        const auto first = points_.begin() + static_cast<std::ptrdiff_t>(from);
        const auto above = std::lower_bound(
            first, points_.end(), static_cast<uint64_t>(std::min(total, MostCount)) << PlaceBits);
        return static_cast<size_t>(above - points_.begin()) - 1;
    }

    // The furthest boundary a walk reached, and whether the chain's last whole step ends there
    // because the file ends.
    const Point& End() const { return end_; }
    bool Ended() const { return ended_; }

    // A trail of its first point, in stretches of 2^shift bytes.
    void Begin(int shift, int64_t position, int64_t count) {
        points_.clear();
        shift_ = shift;
        firstStretch_ = position >> shift;
        ended_ = false;
        end_ = {position, count};
        points_.push_back(Packed(position, count));
    }
    // A boundary the chain passed after the trail's end, the first of its stretch: it becomes
    // the point of the stretch after the last one (if it lies in the last one's, only the end).
    // False (nothing kept) where it leaves a stretch without a point, or the amount is too large.
    bool Add(int64_t position, int64_t count) {
        if (count < 0 || count >= MostCount || position < end_.position) return false;
        if (points_.size() >= MostPoints && shift_ < PlaceBits) Coarsen();
        const int64_t next = firstStretch_ + static_cast<int64_t>(points_.size());
        if ((position >> shift_) == next && points_.size() < MostPoints) {
            points_.push_back(Packed(position, count));
        } else if ((position >> shift_) != next - 1) {
            return false;
        }
        end_ = {position, count};
        return true;
    }
    // A walk along the trail came to the boundary; kept where it lies in the last point's
    // stretch, so that a walk that goes on from the end adds the next stretch's point.
    void Reach(int64_t position, int64_t count, bool fileEnds) {
        const int64_t last = firstStretch_ + static_cast<int64_t>(points_.size()) - 1;
        if (ended_ || position < end_.position || (position >> shift_) != last) return;
        end_ = {position, count};
        ended_ = fileEnds;
    }
    // Forgets the points before position, which no later walk reaches; all of them once the
    // trail ends before it. A few at a time would cost a copy each, so they go in bulk.
    void Forget(int64_t below) {
        if (points_.empty()) return;
        if (end_.position < below) {
            points_.clear();
            return;
        }
        const int64_t behind = (below >> shift_) - firstStretch_;
        if (behind < 4096 || static_cast<size_t>(behind) < points_.size() / 2) return;
        points_.erase(points_.begin(), points_.begin() + behind);
        firstStretch_ += behind;
    }

    uint64_t lastUse = 0;  // when a walk last took the trail

private:
    static constexpr uint64_t PlaceMask = (uint64_t{1} << PlaceBits) - 1;
    uint64_t Place(int64_t position) const {
        return static_cast<uint64_t>(position & ((int64_t{1} << shift_) - 1));
    }
    uint64_t Packed(int64_t position, int64_t count) const {
        return static_cast<uint64_t>(count) << PlaceBits | Place(position);
    }
    // Stretches twice as long: the first boundary of each is that of the first of its halves, so
    // the points of even stretches stay as they are, in their place.
    void Coarsen() {
        size_t kept = 0;
        for (size_t i = 0; i < points_.size(); ++i) {
            if (((firstStretch_ + static_cast<int64_t>(i)) & 1) == 0) points_[kept++] = points_[i];
        }
        points_.resize(kept);
        firstStretch_ = (firstStretch_ + 1) >> 1;
        ++shift_;
    }

    int shift_ = 0;
    int64_t firstStretch_ = 0;
    std::vector<uint64_t> points_;
    Point end_{-1, 0};
    bool ended_ = false;
};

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
        if (position - Behind >= trailsForgotten_ + TrailForgetStep) {
            trailsForgotten_ = position - Behind;
            for (CountTrail& trail : trails_) trail.Forget(trailsForgotten_);
        }
    }
    // The records and trail points it holds.
    size_t Size() const { return used_ + trails_[0].Size() + trails_[1].Size(); }

    // Two trails: two chains of steps of one or two bytes can pass a stretch apart, and a third
    // always meets one of them. A walk that met neither leaves its own in place of the one taken
    // longest ago.
    std::array<CountTrail, 2>& Trails() { return trails_; }
    uint64_t trailUses = 0;  // the clock of the trails' lastUse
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
    std::array<CountTrail, 2> trails_;
    // Trails forget their points behind the scan every so often, not at every candidate.
    static constexpr int64_t TrailForgetStep = 65536;
    int64_t trailsForgotten_ = 0;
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
