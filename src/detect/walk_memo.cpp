#include "detect/walk_memo.h"

namespace delvaro {

size_t WalkMemo::SlotOf(int64_t position) const {
    // Fibonacci hashing spreads positions that differ by a fixed stride over the whole table.
    const uint64_t hash = static_cast<uint64_t>(position) * 0x9E3779B97F4A7C15u;
    size_t slot = static_cast<size_t>(hash >> 20) & (slots_.size() - 1);
    while (slots_[slot].position != -1 && slots_[slot].position != position) {
        slot = (slot + 1) & (slots_.size() - 1);
    }
    return slot;
}

std::optional<int64_t> WalkMemo::Recall(int64_t position) const {
    if (slots_.empty() || position < 0) return {};
    const Slot& slot = slots_[SlotOf(position)];
    if (slot.position != position) return {};
    return slot.outcome;
}

void WalkMemo::Grow() {
    std::vector<Slot> old = std::move(slots_);
    slots_.assign(old.empty() ? 1024 : old.size() * 2, Slot{});
    for (const Slot& s : old) {
        if (s.position != -1) slots_[SlotOf(s.position)] = s;
    }
}

void WalkMemo::Forget(int64_t below) {
    floor_ = below;
    lost_ = true;
    std::vector<Slot> old = std::move(slots_);
    slots_.assign(old.size(), Slot{});
    used_ = 0;
    for (const Slot& s : old) {
        if (s.position >= below) {
            slots_[SlotOf(s.position)] = s;
            ++used_;
        }
    }
}

void WalkMemo::Record(int64_t position, int64_t outcome) {
    if (position < 0) return;
    if (used_ >= MaxEntries) {
        lost_ = true;
        return;
    }
    // Kept at most half full, so that a probe ends soon.
    if ((used_ + 1) * 2 > slots_.size()) Grow();
    Slot& slot = slots_[SlotOf(position)];
    if (slot.position == position) return;
    slot = Slot{position, outcome};
    ++used_;
}

}  // namespace delvaro
