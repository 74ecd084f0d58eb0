// The scanned file as the detectors see it: its size, the bytes the scan has just read (served
// from memory), and everything else read with pread: through a cached window for walks that go on
// forward, and a page at a time for small reads far apart. A view over a byte string stands in
// for a file in tests.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <memory>
#include <string_view>
#include <type_traits>

#include "platform/file_services.h"
#include "platform/stop_check.h"

namespace delvaro {

// The detectors' work through the views that count it: calls, and the bytes they copied or were
// handed (a peek or a held stretch counts its length, as the caller took it to walk). Kept only
// where asked for, by a tool that measures cost; atomic, as views of several jobs may share it.
struct ViewWork {
    std::atomic<int64_t> reads{0};
    std::atomic<int64_t> bytes{0};
};

class FileView {
public:
    // Reads larger than this go straight from the file into the caller's buffer.
    static constexpr int64_t WindowSize = 65536;
    // A small read that neither the window nor a page holds, and that does not go on from the
    // page read last, fetches the page around it: a detector that reads a few bytes at many
    // places far apart (pointer tables, a length that points far on) copies a page for each,
    // not a window.
    static constexpr int64_t PageSize = 4096;
    static constexpr int PageSlots = 256;  // 1 MiB: as far as a header's pointers reach

    FileView(FileHandle handle, int64_t size)
        : work_(countedWork_.load(std::memory_order_relaxed)), handle_(handle), size_(size) {}
    // A file that holds exactly these bytes; they must outlive the view.
    static FileView Over(std::string_view bytes);

    int64_t Size() const { return size_; }

    // The bytes of the file from position on that the scan holds in memory (the chunk just read);
    // reads inside them cost no system call. They must stay valid until the next call.
    void HoldInMemory(int64_t position, const uint8_t* bytes, int64_t count);

    // Copies count bytes at position into out, all or nothing: false when any of them lies
    // outside the file (before its first byte or at or past its end) or cannot be read.
    bool ReadBytes(int64_t position, void* out, int64_t count) const;

    // The same for a header struct or a field type: all of it, or false.
    template <class T>
    bool Read(int64_t position, T& out) const {
        static_assert(std::is_trivially_copyable_v<T>);
        return ReadBytes(position, &out, static_cast<int64_t>(sizeof out));
    }

    // The count bytes at position without a copy, valid until the next read through the view;
    // nullptr when they do not all lie in the file or count is above WindowSize.
    const uint8_t* Peek(int64_t position, int64_t count) const;

    // Peek for a walk that takes the bytes one by one and counts the steps it takes itself.
    const uint8_t* PeekToWalk(int64_t position, int64_t count) const {
        if (work_ != nullptr) work_->bytes.fetch_sub(count, std::memory_order_relaxed);
        return Peek(position, count);
    }
    void CountSteps(int64_t steps) const {
        if (work_ != nullptr) work_->bytes.fetch_add(steps, std::memory_order_relaxed);
    }

    // Counts the times the window or a page was loaded with other bytes: a pointer from Peek
    // taken before a change of it may show other bytes than those it was taken for.
    uint64_t Reloads() const { return reloads_; }

    // The count bytes at position where the scan holds them all in memory (any count), else
    // nullptr: a detector that takes many values from one stretch takes them without a read
    // each where the stretch is held, and reads them one by one where it is not.
    const uint8_t* Held(int64_t position, int64_t count) const;

    // Once the check has said the scan must stop, every read fails, so that a detector in a long
    // walk gives up at once; its caller then offers nothing of what it gave.
    void SetStopCheck(StopCheck* check) { stopCheck_ = check; }
    bool Stopped() const { return stopped_; }

    // Every view made from now on counts its reads into work (nullptr: none counts).
    static void CountWorkInto(ViewWork* work) { countedWork_.store(work); }

private:
    // Asks the check every 256 reads, a read of count bytes counting as one for each 4 KiB (a
    // walk that takes 64 KiB a read, byte by byte, asks every 1 MiB); true once it has said yes.
    bool Interrupted(int64_t count) const {
        if (work_ != nullptr) {
            work_->reads.fetch_add(1, std::memory_order_relaxed);
            work_->bytes.fetch_add(count, std::memory_order_relaxed);
        }
        if (stopCheck_ == nullptr || stopped_) return stopped_;
        readsSinceAsked_ += 1 + static_cast<uint32_t>(std::min<int64_t>(count, WindowSize) >> 12);
        if (readsSinceAsked_ >= 256) {
            readsSinceAsked_ = 0;
            stopped_ = stopCheck_->StopRequested();
        }
        return stopped_;
    }

    static inline std::atomic<ViewWork*> countedWork_{nullptr};
    ViewWork* work_;
    StopCheck* stopCheck_ = nullptr;
    mutable uint32_t readsSinceAsked_ = 0;
    mutable bool stopped_ = false;
    FileHandle handle_ = 0;
    int64_t size_ = 0;
    const uint8_t* memory_ = nullptr;
    int64_t memoryStart_ = 0;
    int64_t memoryLength_ = 0;
    mutable uint64_t reloads_ = 0;
    mutable std::unique_ptr<uint8_t[]> window_;
    mutable int64_t windowStart_ = 0;
    mutable int64_t windowLength_ = 0;

    // The pages held, each in one of four slots chosen by its number, the one of them used
    // longest ago given up first.
    static constexpr int PageWays = 4;
    struct Pages {
        int64_t number[PageSlots];  // position / PageSize; -1: empty
        int64_t length[PageSlots];  // short at the file's end
        uint64_t used[PageSlots];
        uint8_t bytes[PageSlots][PageSize];
    };
    const uint8_t* PagePeek(int64_t position, int64_t count) const;
    mutable std::unique_ptr<Pages> pages_;
    mutable uint64_t pageClock_ = 0;
    mutable int lastSlot_ = 0;
    mutable int64_t lastFetched_ = -2;  // the number of the page fetched last
};

// True when the range is not empty and lies inside the file (its end may be the file's end),
// worked out so that no sum can overflow.
bool EndsInside(const FileView& file, int64_t start, int64_t length);

}  // namespace delvaro
