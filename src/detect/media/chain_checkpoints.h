// The checkpoints of a chain walk (sub-blocks, segments, chunks, blocks, runs) in the walk memo of
// its format. Of the boundaries a walk reaches, the first in every stretch of the file is a
// checkpoint: a walk that meets another's chain reaches one of that chain's checkpoints within a
// stretch and stops there with the outcome recorded, so that a stretch is walked once however
// many candidates' chains pass it. Without a memo (a detector called alone) nothing is looked up
// or kept.
#pragma once

#include <algorithm>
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

}  // namespace delvaro
