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

    // The length of a stretch: a power of two.
    int64_t Stretch() const { return int64_t{1} << shift_; }

    // Whether At would look anything up or keep anything at the position: a walk that asks at
    // every boundary leaves the call out where it would not, which costs it less.
    bool Due(int64_t position) const {
        return memo_ != nullptr && position >> shift_ != lastStretch_;
    }

    // At a boundary of the chain: where it is a checkpoint, the outcome that an earlier walk
    // recorded at the slot, if any; otherwise the checkpoint is kept, with the mark, for Record.
    std::optional<int64_t> At(int64_t position, int slot = 0, int64_t mark = 0) {
        if (memo_ == nullptr || position >> shift_ == lastStretch_) return {};
        // The stretch where the walk begins holds no checkpoint of its own: there it has seldom
        // met another chain yet, and a look-up would mostly cost a miss and a record.
        const bool begun = lastStretch_ >= 0;
        lastStretch_ = position >> shift_;
        if (!begun) return {};
        lastKey_ = position * slots_ + slot;
        if (const std::optional<int64_t> known = memo_->Recall(lastKey_)) return known;
        passed_.push_back({lastKey_, mark});
        return {};
    }

    // Another fact at the last checkpoint looked up: its slot is added to that key.
    std::optional<int64_t> Also(int slot) const {
        if (memo_ == nullptr || lastKey_ < 0) return {};
        return memo_->Recall(lastKey_ + slot);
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
        if (memo_ == nullptr || file_.Stopped()) return;
        for (const Passed& p : passed_) {
            if (const std::optional<int64_t> o = outcome(p.mark)) memo_->Record(p.key + slot, *o);
        }
    }

private:
    WalkMemo* memo_;
    const FileView& file_;
    int64_t slots_;
    int shift_;
    int64_t lastStretch_ = -1;
    int64_t lastKey_ = -1;
    std::vector<Passed> passed_;
};

}  // namespace delvaro
