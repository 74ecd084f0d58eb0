#include "scan/scan_ahead.h"

#include <pthread.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <system_error>

#include "platform/file_services.h"

namespace delvaro {

struct ScanAhead::Entry {
    enum class State { Waiting, Scanning, Done };
    std::string path;
    State state = State::Waiting;
    bool dropped = false;  // its turn never comes: the worker closes the handle
    FileHandle handle = 0;  // opened before the scan; the saves copy through it
    int64_t size = 0;
    // The size the scan handed its finds with: less than the file's in a window's scan.
    int64_t scannedSize = 0;
    std::atomic<uint64_t> bytesRead{0};
    FileScanResult result;
    struct Offered {
        Find find;
        int64_t position = 0;
        bool copy = false;  // a range saved without a question
    };
    std::vector<Offered> finds;
};

// Keeps a scan's finds for its turn; tells how far the scan has read.
class ScanAhead::RecordingSink final : public FindSink, public ChunkListener {
public:
    void Offer(const Find& find, int64_t position, const ScannedFile& file) override {
        entry->scannedSize = file.size;
        entry->finds.push_back({find, position, false});
    }
    void Copy(const Find& find, const ScannedFile& file) override {
        entry->scannedSize = file.size;
        entry->finds.push_back({find, find.start, true});
    }
    void ChunkScanned(const ScanState& scan) override {
        entry->bytesRead.store(scan.bytesRead, std::memory_order_relaxed);
    }
    Entry* entry = nullptr;
};

int DefaultJobs() {
    const unsigned cores = std::thread::hardware_concurrency();
    return cores == 0 ? 1 : static_cast<int>(std::min(cores, 1024u));
}

ScanAhead::ScanAhead(const ScanSettings& settings, int jobs, Progress progress)
    : settings_(settings),
      progress_(std::move(progress)),
      // Enough finished files for the turns to take without waiting, few enough to bound the
      // finds held in memory and the handles kept open.
      window_(2 * static_cast<size_t>(std::max(jobs, 1))) {
    // The workers take no signal: they go to the thread that polls for them.
    sigset_t all, old;
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, &old);
    for (int i = 0; i < jobs; ++i) {
        try {
            workers_.emplace_back([this] { Work(); });
        } catch (const std::system_error&) {
            break;  // fewer threads; none at all leaves every file to the turns themselves
        }
    }
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
}

ScanAhead::~ScanAhead() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
        for (const auto& entry : queue_) entry->dropped = true;
    }
    workAdded_.notify_all();
    for (std::thread& worker : workers_) worker.join();
    for (const auto& entry : queue_) {
        if (entry->handle != 0) CloseFile(entry->handle);
    }
}

void ScanAhead::Expect(const std::vector<std::string>& paths) {
    if (workers_.empty()) return;
    {
        std::lock_guard lock(mutex_);
        for (const std::string& path : paths) {
            auto entry = std::make_shared<Entry>();
            entry->path = path;
            queue_.push_back(std::move(entry));
        }
    }
    workAdded_.notify_all();
}

void ScanAhead::Scan(Entry& entry, FileScanner& scanner, RecordingSink& sink) {
    entry.handle = OpenRead(entry.path);
    if (entry.handle == 0) {
        entry.result.error = errno;
        return;
    }
    struct stat info {};
    entry.size = ::fstat(entry.handle, &info) == 0 ? static_cast<int64_t>(info.st_size) : 0;
    sink.entry = &entry;
    entry.result = scanner.ScanFile(FileToScan{entry.path, entry.size, 0});
    sink.entry = nullptr;
}

void ScanAhead::Work() {
    RecordingSink sink;
    FileScanner scanner(settings_, sink, &sink, /*quiet=*/true);
    std::unique_lock lock(mutex_);
    for (;;) {
        std::shared_ptr<Entry> next;
        workAdded_.wait(lock, [&] {
            if (stopping_) return true;
            const size_t reach = std::min(queue_.size(), window_);
            for (size_t i = 0; i < reach; ++i) {
                if (queue_[i]->state == Entry::State::Waiting) {
                    next = queue_[i];
                    return true;
                }
            }
            return false;
        });
        if (stopping_) return;
        next->state = Entry::State::Scanning;
        lock.unlock();
        Scan(*next, scanner, sink);
        lock.lock();
        next->state = Entry::State::Done;
        if (next->dropped && next->handle != 0) {
            CloseFile(next->handle);
            next->handle = 0;
        }
        scanDone_.notify_all();
    }
}

FileScanResult ScanAhead::ScanFile(const FileToScan& target, FindSink& sink,
                                   FileScanner& scanner) {
    std::shared_ptr<Entry> entry;
    {
        std::unique_lock lock(mutex_);
        const auto found = std::find_if(queue_.begin(), queue_.end(),
                                        [&](const auto& e) { return e->path == target.path; });
        if (found != queue_.end()) {
            for (auto gone = queue_.begin(); gone != found; ++gone) {
                Entry& dropped = **gone;
                dropped.dropped = true;
                if (dropped.state == Entry::State::Done && dropped.handle != 0) {
                    CloseFile(dropped.handle);
                    dropped.handle = 0;
                }
            }
            entry = *found;
            queue_.erase(queue_.begin(), found + 1);
            // No worker took it yet, and none can now: the turn scans it itself.
            if (entry->state == Entry::State::Waiting) entry.reset();
            // The window moved on: the workers may begin the files it now reaches.
            workAdded_.notify_all();
            while (entry && entry->state != Entry::State::Done) {
                if (entry->state == Entry::State::Scanning && progress_) {
                    const uint64_t read = entry->bytesRead.load(std::memory_order_relaxed);
                    lock.unlock();
                    progress_(target.path, read, static_cast<uint64_t>(std::max<int64_t>(target.size, 0)));
                    lock.lock();
                }
                scanDone_.wait_for(lock, std::chrono::milliseconds(100));
            }
        }
    }
    // A file changed between its scan and its turn is scanned again, as its turn finds it.
    if (!entry || (entry->handle != 0 && entry->size != target.size)) {
        if (entry && entry->handle != 0) CloseFile(entry->handle);
        return scanner.ScanFile(target);
    }
    if (entry->handle != 0) {
        const ScannedFile file{target.path, entry->handle, entry->scannedSize};
        for (const Entry::Offered& offered : entry->finds) {
            if (offered.copy) {
                sink.Copy(offered.find, file);
            } else {
                sink.Offer(offered.find, offered.position, file);
            }
        }
        CloseFile(entry->handle);
        entry->handle = 0;
    }
    return entry->result;
}

}  // namespace delvaro
