// The checkpoints of a chain walk (sub-blocks, segments, chunks, blocks, runs) in the walk memo of
// its format. Of the boundaries a walk reaches, the first in every stretch of the file is a
// checkpoint: a walk that meets another's chain reaches one of that chain's checkpoints within a
// stretch and stops there with the outcome recorded, so that a stretch is walked once however
// many candidates' chains pass it. Without a memo (a detector called alone) nothing is looked up
// or kept.
#pragma once

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <optional>
#include <vector>

#include "detect/detector_support.h"
#include "detect/walk_memo.h"

namespace delvaro {

class ChainCheckpoints {
public:
    struct Passed {
        int64_t key;
        int64_t mark;  // what the walk had counted there, for outcomes that differ by checkpoint
    };

    // slots: the keys a position takes, for walks whose boundaries come in several states or
    // whose checkpoints hold several facts. Stretches are 2^shortest bytes long, longer in large
    // files, so that one chain through the whole file keeps at most 2^19 checkpoints, half of
    // what the memo takes. A short stretch costs a walk that meets a chain less; a long one keeps
    // the memo small.
    ChainCheckpoints(const Match& m, FormatId format, int slots = 1, int shortest = 8)
        : memo_(MemoOf(m, format)), file_(m.file), slots_(slots),
          shift_(std::max(shortest, static_cast<int>(std::bit_width(static_cast<uint64_t>(
                                        std::max<int64_t>(m.file.Size(), 0)))) - 19)) {}

    // For walks that run far ahead of the scan (to the end of their chain): beyond 256
    // stretches from where the walk began, it keeps only the first checkpoint of each 256
    // stretches, and the last it passed. The candidates behind it meet its chain near their
    // own start, where it kept them all; a candidate further on walks at most those 256
    // stretches to a checkpoint kept, keeping its own on the way; and a walk that meets the
    // chain anywhere comes to the last one at the latest. So a chain's walks keep a few
    // checkpoints ahead of the scan, not one a stretch to the end of the file.
    void KeepFewFarAhead() { farShift_ = shift_ + 8; }

    // Bounds the memo to the entries (before the first look-up). A bounded memo forgets the
    // records behind the scan, which it finds by the position in their keys; so the keys are
    // then the memo's own of a position and a tag, and positions from 2^40 on have none.
    void Bound(size_t entries) {
        if (memo_ == nullptr) return;
        memo_->Bound(entries);
        tagged_ = true;
    }

    // The length of a stretch: a power of two.
    int64_t Stretch() const { return int64_t{1} << shift_; }

    // Whether At would look anything up or keep anything at the position: a walk that asks at
    // every boundary leaves the call out where it would not, which costs it less.
    bool Due(int64_t position) const {
        return memo_ != nullptr && position >> shift_ != lastStretch_;
    }

    // At a boundary of the chain: where it is a checkpoint, the outcome that an earlier walk
    // recorded at the slot, if any; otherwise the checkpoint is kept, with the mark, for Record.
    // Where keepKnown, a checkpoint with an outcome is kept as well, for RecordLargerEach.
    std::optional<int64_t> At(int64_t position, int slot = 0, int64_t mark = 0,
                              bool keepKnown = false) {
        if (memo_ == nullptr || position >> shift_ == lastStretch_) return {};
        // The stretch where the walk begins holds no checkpoint of its own: there it has seldom
        // met another chain yet, and a look-up would mostly cost a miss and a record.
        const bool begun = lastStretch_ >= 0;
        lastStretch_ = position >> shift_;
        if (!begun) {
            began_ = position;
            return {};
        }
        if (tagged_ && position >> WalkMemo::PositionBits != 0) return {};
        lastKey_ = KeyAt(position, slot);
        const std::optional<int64_t> known = memo_->Recall(lastKey_);
        if (!known || keepKnown) Keep({lastKey_, mark}, position);
        return known;
    }

    // Another fact at the last checkpoint looked up: its slot is added to that key.
    std::optional<int64_t> Also(int slot) const {
        if (memo_ == nullptr || lastKey_ < 0) return {};
        return memo_->Recall(Plus(lastKey_, slot));
    }

    // The checkpoints kept so far, for walks that set their marks later.
    std::vector<Passed>& Points() { return passed_; }

    // Records the outcome at every checkpoint kept, at the slot added to its key; nothing once
    // the scan has been told to stop, since the walk's reads then failed whatever the file holds.
    void Record(int64_t outcome, int slot = 0) const {
        RecordEach([outcome](int64_t) { return std::optional<int64_t>(outcome); }, slot);
    }
    // The same with the outcome that each checkpoint's mark gives (none: not recorded).
    template <class Outcome>
    void RecordEach(Outcome outcome, int slot = 0) const {
        ForEachKept(outcome, [&](int64_t key, int64_t o) { memo_->Record(Plus(key, slot), o); });
    }

    // The same where each checkpoint keeps the larger of its earlier outcome and this one: for
    // outcomes that say how far the chain is known, so that the walks behind go as far at once.
    template <class Outcome>
    void RecordLargerEach(Outcome outcome) const {
        ForEachKept(outcome, [&](int64_t key, int64_t o) { memo_->RecordLarger(key, o); });
    }

private:
    int64_t KeyAt(int64_t position, int64_t slot) const {
        return tagged_ ? WalkMemo::KeyOf(position, slot) : position * slots_ + slot;
    }
    // The key of the same position at slot further.
    int64_t Plus(int64_t key, int64_t slot) const {
        if (!tagged_) return key + slot;
        return WalkMemo::KeyOf(WalkMemo::PositionOf(key), (key >> WalkMemo::PositionBits) + slot);
    }

    template <class Outcome, class Store>
    void ForEachKept(Outcome outcome, Store store) const {
        if (memo_ == nullptr || file_.Stopped()) return;
        for (const Passed& p : passed_) {
            if (const std::optional<int64_t> o = outcome(p.mark)) store(p.key, *o);
        }
        if (lastFar_.key < 0) return;
        if (const std::optional<int64_t> o = outcome(lastFar_.mark)) store(lastFar_.key, *o);
    }

    void Keep(const Passed& p, int64_t position) {
        if (farShift_ == 0 || position - began_ < int64_t{1} << farShift_ ||
            position >> farShift_ != lastFarStretch_) {
            passed_.push_back(p);
            lastFarStretch_ = position >> farShift_;
            lastFar_ = Passed{-1, 0};
        } else {
            lastFar_ = p;
        }
    }

    WalkMemo* memo_;
    const FileView& file_;
    int64_t slots_;
    int shift_;
    int64_t lastStretch_ = -1;
    int64_t lastKey_ = -1;
    std::vector<Passed> passed_;
    // Where few far checkpoints are kept: their stretches' length, 2^farShift_ (0: all are
    // kept), where the walk began, the far stretch of the last kept, and the last passed since
    // (key -1: none).
    int farShift_ = 0;
    bool tagged_ = false;
    int64_t began_ = 0;
    int64_t lastFarStretch_ = -1;
    Passed lastFar_{-1, 0};
};

// A walk over a chain whose every step counts an amount (the bytes a run of pixels decodes to),
// to the boundary where the amount reaches what the walk needs, along the trails of its format's
// memo. At the first boundary of each stretch it looks for a trail that holds it: there the
// chains have met and run alike, so a walk that needs no more than the trail's end counts goes
// on from the trail's last point short of its total, with a stretch at most left to walk; one
// that needs more goes on from the trail's end and carries the trail on; one that needs more
// than the file holds from there stops. A walk that met no trail leaves its own. The walk looks
// in stretches of 2^shift bytes, whatever the file's size: the stretch is what a walk that meets
// a trail walks at most on each side of it.
class TrailWalk {
public:
    TrailWalk(const Match& m, FormatId format, int64_t need, int shift)
        : memo_(MemoOf(m, format)), file_(m.file), need_(need), shift_(shift) {
        // The trails' points hold positions below 2^40.
        if (m.file.Size() >= (int64_t{1} << 40)) memo_ = nullptr;
    }

    // Whether the boundary is the first the walk reaches in a stretch, where it looks at the
    // trails (and the walk should call At).
    bool Due(int64_t position) const {
        return memo_ != nullptr && !settled_ && position >> shift_ != stretch_;
    }

    // At a boundary that is Due, with the amount counted so far (below the need): false where a
    // trail shows that the file ends before the walk has its amount; otherwise the walk goes on
    // from position with count, which a trail may have moved on.
    bool At(int64_t& position, int64_t& count) {
        const bool begun = stretch_ >= 0;
        stretch_ = position >> shift_;
        // The stretch where the walk begins holds no point of its own: another walk seldom
        // reaches its first boundary there.
        if (!begun) return true;
        std::array<CountTrail, 2>& trails = memo_->Trails();
        for (size_t k = 0; k < trails.size(); ++k) {
            if (static_cast<int>(k) == carried_) continue;
            if (const std::optional<size_t> index = trails[k].IndexOf(position)) {
                if (carried_ >= 0) Carried().Add(position, count + offset_);
                return Meet(k, *index, position, count);
            }
        }
        if (carried_ >= 0) {
            // A point the trail cannot take ends the carrying; the walk goes on alone.
            if (!Carried().Add(position, count + offset_)) {
                carried_ = -1;
                settled_ = true;
            }
        } else if (own_.Empty()) {
            own_.Begin(shift_, position, count);
        } else if (!own_.Add(position, count)) {
            settled_ = true;
        }
        return true;
    }

    // The walk came to the boundary with its amount, or (fileEnds) the file ends inside the step
    // from there or at it.
    void Reached(int64_t position, int64_t count, bool fileEnds) {
        if (memo_ == nullptr) return;
        // A read refused by a stop says nothing about where the file ends.
        fileEnds = fileEnds && !file_.Stopped();
        if (carried_ >= 0) {
            CountTrail& trail = Carried();
            if (position >> shift_ != stretch_) trail.Add(position, count + offset_);
            trail.Reach(position, count + offset_, fileEnds);
            return;
        }
        if (settled_ || own_.Empty()) return;
        if (position >> shift_ != stretch_) own_.Add(position, count);
        own_.Reach(position, count, fileEnds);
        std::array<CountTrail, 2>& trails = memo_->Trails();
        CountTrail& replaced = trails[0].lastUse <= trails[1].lastUse ? trails[0] : trails[1];
        own_.lastUse = ++memo_->trailUses;
        replaced = std::move(own_);
    }

private:
    CountTrail& Carried() { return memo_->Trails()[static_cast<size_t>(carried_)]; }

    bool Meet(size_t k, size_t index, int64_t& position, int64_t& count) {
        CountTrail& trail = memo_->Trails()[k];
        trail.lastUse = ++memo_->trailUses;
        own_ = CountTrail();
        const int64_t offset = trail.At(index).count - count;
        const int64_t total = need_ + offset;  // the trail's amount where the walk has its need
        if (trail.End().count >= total) {
            const CountTrail::Point from = trail.At(trail.LastBelow(index, total));
            position = from.position;
            count = from.count - offset;
            carried_ = -1;
            settled_ = true;
            return true;
        }
        if (trail.Ended()) return false;
        position = trail.End().position;
        count = trail.End().count - offset;
        stretch_ = position >> shift_;
        carried_ = static_cast<int>(k);
        offset_ = offset;
        return true;
    }

    WalkMemo* memo_;
    const FileView& file_;
    int64_t need_;
    int shift_;
    int64_t stretch_ = -1;  // of the last boundary looked at
    bool settled_ = false;  // nothing more to look up or to learn
    int carried_ = -1;      // the trail the walk carries on past its end
    int64_t offset_ = 0;    // the carried trail's amount less the walk's
    CountTrail own_;        // the walk's own, while it met no trail
};

}  // namespace delvaro
