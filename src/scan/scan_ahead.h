// Scans the files of a run in threads of their own ahead of their turn, so that every core is at
// work, and hands each file's finds to the run's sink only when its turn comes: the listing, the
// saves and their numbers are those of a scan of one file after the other.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "scan/scan_file.h"
#include "scan/scan_state.h"

namespace delvaro {

class ScanAhead {
public:
    // jobs - 1 threads beside the caller's (fewer where the limit of open files asks), each
    // scanning one file at a time with the settings, which must outlive it. The progress
    // observer (none for nobody) is told, in the caller's thread while its turn waits for a
    // file's scan, how far the file is read.
    ScanAhead(const ScanSettings& settings, int jobs, ScanObserver* progress);
    // Stops the scans still running (they end at their next chunk) and waits for them.
    ~ScanAhead();
    ScanAhead(const ScanAhead&) = delete;
    ScanAhead& operator=(const ScanAhead&) = delete;

    // The finds below the least confidence are dropped by the workers, as the run's sink would
    // drop them, and only counted: at each turn, counted is told how many of the file's were.
    // Called before Expect.
    void DropBelow(Confidence least, std::function<void(int64_t)> counted);

    // Files whose turns come next, in that order, after those expected before. A file whose
    // listed size makes several ranges is scanned in ranges side by side; one of a few KiB is
    // left to its turn, which scans it sooner than it could hand it on. Without sizes, every file
    // is scanned ahead whole.
    void Expect(const std::vector<std::string>& paths, const std::vector<int64_t>& sizes = {});

    // The target's scan at its turn: its finds handed to the sink in the order they were found,
    // range after range, with the handle the scan kept open for the saves. Expected files before
    // it that never got their turn (gone before it) are dropped. A file not expected, or a range
    // no worker began, that could not be scanned ahead, or whose file changed since (its
    // identity: device, inode, size, modification and change times), is scanned now with the
    // scanner instead.
    FileScanResult ScanFile(const FileToScan& target, FindSink& sink, FileScanner& scanner);

    // Whether a file of this many bytes is scanned ahead at all (the rest at their turns).
    static bool ScannedAhead(int64_t bytes);

    // The size of the ranges a file of this many bytes is split into with the settings and the
    // jobs, or 0 where it is scanned whole.
    static int64_t RangeSizeFor(const ScanSettings& settings, int jobs, int64_t bytes);

private:
    struct Entry;
    class RecordingSink;
    class WorkerStop;
    void Work();
    static void Scan(Entry& entry, FileScanner& scanner, RecordingSink& sink);
    // The target's entry taken off the queue, with those before it that never got their turn, its
    // scan waited for unless the turn is to scan it (no worker had begun it); none where the
    // target was not expected. A later range of the file must be the next in the queue.
    struct Turn {
        std::shared_ptr<Entry> entry;
        bool scanHere = false;
        bool toTheEnd = false;  // the part scanned at the turn ran to the file's end
    };
    Turn TakeTurn(const FileToScan& target, bool firstRange, int64_t begin);
    // The part of the file the entry stands for, as the turn finds it: handed on or scanned.
    // learnFrom: where a find of an earlier range that reaches into this one begins (negative:
    // none does).
    // unpackedBefore: what the earlier ranges unpacked against the file's cap.
    FileScanResult TakePart(Turn& turn, const FileToScan& target, bool firstRange,
                            int64_t learnFrom, int64_t unpackedBefore, FindSink& sink,
                            FileScanner& scanner);
    // How far before its begin a range's walks learn when it is scanned ahead (see FileToScan).
    static int64_t WarmUpOfRanges();
    // Waits until the worker's scan of the entry is done, holding the lock but while it sleeps; the
    // progress observer is told meanwhile.
    void WaitForScan(std::unique_lock<std::mutex>& lock, Entry& entry, const FileToScan& target);
    static bool UnchangedSinceItsScan(const Entry& entry, const FileToScan& target);
    // The entry's finds are handed on or dropped: they no longer count as held.
    void Release(const Entry& entry);

    const ScanSettings& settings_;
    ScanObserver* progress_;
    size_t jobs_;
    size_t window_ = 0;  // files scanned or held beyond the current turn at most
    size_t mostHeldOfAFile_ = 0;  // past these, a file's finds are left to its turn
    Confidence least_ = Confidence::Low;
    std::function<void(int64_t)> countDropped_;
    std::mutex mutex_;
    std::condition_variable workAdded_, scanDone_;
    std::deque<std::shared_ptr<Entry>> queue_;  // front: the next turn
    // The files of the queue, each with the count of its scans queued, so that a turn of a file
    // left to its turn does not look through the queue.
    std::unordered_map<std::string, size_t> queued_;
    std::atomic<bool> stopping_{false};
    std::atomic<const Entry*> awaited_{nullptr};  // the file whose turn waits for its scan
    size_t freed_ = 0;  // turns taken since the workers were last woken
    std::atomic<size_t> held_{0};  // finds of finished files waiting for their turns
    std::vector<std::shared_ptr<Entry>> gone_;  // dropped at this turn, released after it
    std::vector<std::thread> workers_;
};

// The threads a run of -j 0 uses: one per processor core.
int DefaultJobs();

}  // namespace delvaro
