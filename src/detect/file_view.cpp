/*
 * Finds the bytes a detector asks for in the cheapest place that has them: first the memory lent
 * by the scan, then the loaded window, then the page cache, and last a new window load. Peek makes
 * that choice, ReadBytes copies from what Peek returns, and Held looks only at the lent memory.
 * The caches fill inside const methods, so even a read changes shared state and can overwrite what
 * an earlier pointer shows.
 */
#include "detect/file_view.h"

#include <algorithm>
#include <cstring>
#include <iterator>

namespace delvaro {

namespace {

// True when count bytes at position all lie inside the file of the given size.
bool InsideFile(int64_t position, int64_t count, int64_t size) {
    // Comparing count with the room left avoids adding position and count: at size 100, position
    // 98 leaves 2, so a count of 3 fails.
    return position >= 0 && count >= 0 && position <= size && count <= size - position;
}

bool InsideRange(int64_t position, int64_t count, int64_t start, int64_t length) {
    return position >= start && position - start <= length && count <= length - (position - start);
}

}  // namespace

FileView FileView::Over(std::string_view bytes) {
    FileView view(0, static_cast<int64_t>(bytes.size()));
    view.HoldInMemory(0, reinterpret_cast<const uint8_t*>(bytes.data()),
                      static_cast<int64_t>(bytes.size()));
    return view;
}

void FileView::HoldInMemory(int64_t position, const uint8_t* bytes, int64_t count) {
    memory_ = bytes;
    memoryStart_ = position;
    memoryLength_ = bytes == nullptr ? 0 : count;
}

const uint8_t* FileView::Peek(int64_t position, int64_t count) const {
    if (!InsideFile(position, count, size_) || Interrupted(count)) return nullptr;
    // No bytes (a page of no segments, a song of no orders) need no read of the window's 64 KiB.
    static constexpr uint8_t None = 0;
    // The address is not null because callers take nullptr as failure.
    if (count == 0) return &None;
    if (memory_ != nullptr && InsideRange(position, count, memoryStart_, memoryLength_)) {
        return memory_ + (position - memoryStart_);
    }
    // A view made by Over has handle 0, so it has nothing beyond its memory to read.
    if (count > WindowSize || handle_ == 0) return nullptr;
    if (window_ != nullptr && InsideRange(position, count, windowStart_, windowLength_)) {
        return window_.get() + (position - windowStart_);
    }
    // A null here is no failure yet: the window load below still gets its try.
    if (const uint8_t* paged = PagePeek(position, count)) return paged;
    if (window_ == nullptr) window_ = std::make_unique<uint8_t[]>(WindowSize);
    ++reloads_;
    windowStart_ = position;
    windowLength_ = ReadAt(handle_, window_.get(), WindowSize, position);
    // A short read passes as long as it covers count bytes.
    if (!InsideRange(position, count, windowStart_, windowLength_)) return nullptr;
    return window_.get() + (position - windowStart_);
}

const uint8_t* FileView::Held(int64_t position, int64_t count) const {
    if (!InsideFile(position, count, size_) || Interrupted(count)) return nullptr;
    if (memory_ == nullptr || !InsideRange(position, count, memoryStart_, memoryLength_)) {
        return nullptr;
    }
    return memory_ + (position - memoryStart_);
}

const uint8_t* FileView::PagePeek(int64_t position, int64_t count) const {
    const int64_t number = position / PageSize;
    // Bytes 4090 to 4099 touch pages 0 and 1, so no single slot could return them in one piece.
    if (count < 1 || count > PageSize || (position + count - 1) / PageSize != number) {
        return nullptr;
    }
    if (pages_ == nullptr) {
        pages_ = std::make_unique<Pages>();
        // Zeroed numbers would make each empty slot pass for page 0.
        std::fill(std::begin(pages_->number), std::end(pages_->number), int64_t{-1});
    }
    Pages& p = *pages_;
    const auto at = [&](int slot) -> const uint8_t* {
        p.used[slot] = ++pageClock_;
        lastSlot_ = slot;
        if (!InsideRange(position, count, number * PageSize, p.length[slot])) return nullptr;
        return p.bytes[slot] + (position - number * PageSize);
    };
    if (p.number[lastSlot_] == number) return at(lastSlot_);
    // 256 slots in groups of 4 make 64 groups: page 70 falls in group 6, slots 24 to 27.
    const int first = static_cast<int>(number % (PageSlots / PageWays)) * PageWays;
    int oldest = first;
    for (int slot = first; slot < first + PageWays; ++slot) {
        if (p.number[slot] == number) return at(slot);
        if (p.used[slot] < p.used[oldest]) oldest = slot;
    }
    // A walk that goes on from the page read last is better served by the window.
    if (number == lastFetched_ + 1) {
        // No page number follows -2, so the next miss fetches a page again.
        lastFetched_ = -2;
        return nullptr;
    }
    lastFetched_ = number;
    // The slot's old bytes are about to be overwritten, so ByteWalk must see a new count and take
    // its block again.
    ++reloads_;
    p.number[oldest] = number;
    p.length[oldest] = std::max<int64_t>(0, ReadAt(handle_, p.bytes[oldest], PageSize,
                                                    number * PageSize));
    return at(oldest);
}

bool FileView::ReadBytes(int64_t position, void* out, int64_t count) const {
    if (!InsideFile(position, count, size_) || Interrupted(count)) return false;
    if (count == 0) return true;
    // Peek refuses counts above WindowSize unless the lent memory covers them.
    if (count > WindowSize &&
        !(memory_ != nullptr && InsideRange(position, count, memoryStart_, memoryLength_))) {
        return handle_ != 0 && ReadAt(handle_, out, count, position) == count;
    }
    const uint8_t* bytes = Peek(position, count);
    if (bytes == nullptr) return false;
    std::memcpy(out, bytes, static_cast<size_t>(count));
    return true;
}

bool EndsInside(const FileView& file, int64_t start, int64_t length) {
    return length > 0 && InsideFile(start, length, file.Size());
}

}  // namespace delvaro
