#include "detect/walk_memo.h"

#include <algorithm>

namespace delvaro {

size_t WalkMemo::SlotOf(int64_t key) const {
    // Fibonacci hashing spreads keys that differ by a fixed stride over the whole table.
    const uint64_t hash = static_cast<uint64_t>(key) * 0x9E3779B97F4A7C15u;
    size_t slot = static_cast<size_t>(hash >> 20) & (slots_.size() - 1);
    while (slots_[slot].key != -1 && slots_[slot].key != key) {
        slot = (slot + 1) & (slots_.size() - 1);
    }
    return slot;
}

std::optional<int64_t> WalkMemo::Recall(int64_t key) const {
    if (slots_.empty() || key < 0) return {};
    const Slot& slot = slots_[SlotOf(key)];
    if (slot.key != key) return {};
    return slot.outcome;
}

void WalkMemo::Grow() {
    std::vector<Slot> old = std::move(slots_);
    slots_.assign(old.empty() ? 1024 : old.size() * 2, Slot{});
    for (const Slot& s : old) {
        if (s.key != -1) slots_[SlotOf(s.key)] = s;
    }
}

void WalkMemo::Forget(int64_t below) {
    // Every record left must be further on than below, and at most half the memo is kept, so
    // that it takes many records before the next forgetting: each costs a pass over the table.
    int64_t keptFrom = INT64_MAX;
    std::vector<int64_t> ahead;
    ahead.reserve(used_);
    for (const Slot& s : slots_) {
        if (s.key != -1 && PositionOf(s.key) >= below) ahead.push_back(PositionOf(s.key));
    }
    const size_t half = limit_ / 2;
    if (ahead.size() > half) {
        std::nth_element(ahead.begin(), ahead.begin() + static_cast<std::ptrdiff_t>(half),
                         ahead.end());
        keptFrom = ahead[half];
        Lose(keptFrom, *std::max_element(ahead.begin(), ahead.end()));
    }
    // What was lost behind below no longer matters.
    if (lostTo_ < below) {
        lostFrom_ = INT64_MAX;
        lostTo_ = -1;
    } else {
        lostFrom_ = std::max(lostFrom_, below);
    }
    std::vector<Slot> old = std::move(slots_);
    slots_.assign(old.size(), Slot{});
    used_ = 0;
    for (const Slot& s : old) {
        if (s.key == -1) continue;
        const int64_t position = PositionOf(s.key);
        if (position >= below && position < keptFrom) {
            slots_[SlotOf(s.key)] = s;
            ++used_;
        }
    }
}

void WalkMemo::Record(int64_t key, int64_t outcome) {
    Keep(key, outcome, false);
}

void WalkMemo::RecordLarger(int64_t key, int64_t outcome) {
    Keep(key, outcome, true);
}

void WalkMemo::Keep(int64_t key, int64_t outcome, bool larger) {
    if (key < 0) return;
    if (larger && !slots_.empty()) {
        Slot& known = slots_[SlotOf(key)];
        if (known.key == key) {
            known.outcome = std::max(known.outcome, outcome);
            return;
        }
    }
    if (used_ >= limit_) {
        const int64_t position = PositionOf(key);
        Lose(position, position);
        return;
    }
    // Kept at most half full, so that a probe ends soon.
    if ((used_ + 1) * 2 > slots_.size()) Grow();
    Slot& slot = slots_[SlotOf(key)];
    if (slot.key == key) return;
    slot = Slot{key, outcome};
    ++used_;
}

}  // namespace delvaro
