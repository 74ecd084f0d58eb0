#include "scan/scan_ahead.h"

#include <pthread.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <system_error>

#include "platform/file_services.h"

namespace delvaro {

namespace {
// The finds held for their turns at most, about 150 bytes each, before workers wait: a dense file
// may hold millions, which a window of such files must not multiply.
constexpr size_t MostHeld = size_t{1} << 18;
// The read block of a worker's scanner.
constexpr int64_t WorkerBlockSize = int64_t{1} << 20;
}  // namespace

struct ScanAhead::Entry {
    // Claimed: taken by a worker, which has not begun it; the turn may still take it back.
    enum class State { Waiting, Claimed, Scanning, Done, TakenBack };
    std::string path;
    // Claimed under the mutex; Done is set by the worker without it, so that a turn that is not
    // waiting costs the workers no lock.
    std::atomic<State> state{State::Waiting};
    std::atomic<bool> dropped{false};  // its turn never comes: whoever sees it done closes
    std::atomic<bool> released{false};  // its finds no longer count as held
    std::atomic<FileHandle> handle{0};  // opened before the scan; the saves copy through it
    int64_t size = 0;
    timespec modified{};  // the file's modification time when the worker opened it
    // The size the scan handed its finds with: less than the file's in a window's scan.
    int64_t scannedSize = 0;
    std::atomic<uint64_t> bytesRead{0};
    FileScanResult result;
    struct Offered {
        Find find;
        int64_t position = 0;
        std::string note;  // not empty: a note of the scan in the finds' order, not a find
    };
    std::vector<Offered> finds;

    // Closes the handle once, whoever asks first.
    void Close() {
        const FileHandle open = handle.exchange(0);
        if (open != 0) CloseFile(open);
    }
};

// Keeps a scan's finds for its turn; tells how far the scan has read.
class ScanAhead::RecordingSink final : public FindSink, public ScanObserver {
public:
    void Offer(const Find& find, int64_t position, const ScannedFile& file) override {
        entry->scannedSize = file.size;
        entry->finds.push_back({find, position, {}});
    }
    void Note(const std::string& text, const ScannedFile&) override {
        entry->finds.push_back({Find{}, 0, text});
    }
    // The partial copy scans nothing: it never comes ahead of its turn.
    void Copy(const Find&, const ScannedFile&) override {}
    void Progress(const std::string&, uint64_t bytesRead, uint64_t) override {
        entry->bytesRead.store(bytesRead, std::memory_order_relaxed);
    }
    Entry* entry = nullptr;
};

int DefaultJobs() {
    const unsigned cores = std::thread::hardware_concurrency();
    return cores == 0 ? 1 : static_cast<int>(std::min(cores, 1024u));
}

ScanAhead::ScanAhead(const ScanSettings& settings, int jobs, ScanObserver* progress)
    : settings_(settings),
      progress_(progress),
      jobs_(static_cast<size_t>(std::max(jobs, 1))) {
    // A worker holds a handle while it scans, a finished file one until its turn (three a
    // worker are counted, to spare); the run keeps room for its listing, its output and its saves.
    rlimit files {};
    const rlim_t most = ::getrlimit(RLIMIT_NOFILE, &files) == 0 ? files.rlim_cur : 1024;
    constexpr rlim_t Kept = 128;
    const size_t room = most == RLIM_INFINITY ? size_t{1} << 20
                        : most > Kept        ? static_cast<size_t>(most - Kept)
                                             : 0;
    const size_t workers = std::min(jobs_ - 1, room / 8);
    // Enough finished files for the turns to take without waiting, few enough to bound the
    // finds held in memory and the handles kept open.
    window_ = std::min(std::max<size_t>(64, 4 * jobs_), room - 3 * workers);
    // The workers take no signal: they go to the thread that polls for them.
    sigset_t all, old;
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, &old);
    // The run's own thread is one of the jobs: it scans a file whose turn comes before any
    // worker took it, and it must not wait for a core while the workers hold them all.
    for (size_t i = 0; i < workers; ++i) {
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
    }
    workAdded_.notify_all();
    for (std::thread& worker : workers_) worker.join();
    for (const auto& entry : queue_) entry->Close();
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
    const FileHandle handle = OpenRead(entry.path);
    if (handle == 0) {
        entry.result.error = errno;
        return;
    }
    struct stat info {};
    if (::fstat(handle, &info) == 0) {
        entry.size = static_cast<int64_t>(info.st_size);
        entry.modified = info.st_mtim;
    }
    entry.handle.store(handle);
    sink.entry = &entry;
    entry.result = scanner.ScanFile(FileToScan{entry.path, entry.size, 0, handle});
    sink.entry = nullptr;
}

void ScanAhead::Release(const Entry& entry) {
    const size_t count = entry.finds.size();
    if (count == 0) return;
    if (held_.fetch_sub(count) >= MostHeld && held_.load() < MostHeld) {
        { std::lock_guard lock(mutex_); }
        workAdded_.notify_all();
    }
}

void ScanAhead::Work() {
    // Named apart from the run's own thread, for whoever looks at the process.
    pthread_setname_np(pthread_self(), "delvar-scan");
    RecordingSink sink;
    // The workers' reads overlap one another's scans: short blocks serve them as well as long
    // ones, in a quarter of the memory.
    FileScanner scanner(settings_, sink, &sink, /*stop=*/nullptr, WorkerBlockSize);
    std::vector<std::shared_ptr<Entry>> claimed;
    std::unique_lock lock(mutex_);
    for (;;) {
        size_t first = 0;  // the first file waiting for a worker
        size_t waiting = 0;
        workAdded_.wait(lock, [&] {
            if (stopping_) return true;
            const size_t reach = std::min(queue_.size(), window_);
            waiting = 0;
            for (size_t i = reach; i-- > 0;) {
                if (queue_[i]->state.load() == Entry::State::Waiting) {
                    first = i;
                    ++waiting;
                }
            }
            // Finds held past this wait for their turns before more files are begun; a file
            // no worker begins is scanned by its turn.
            return waiting > 0 && held_.load() < MostHeld;
        });
        if (stopping_) return;
        // Small files cost less than the hand-over of one: a worker takes a run of the files
        // waiting, a share of them that leaves the others work as well.
        const size_t share = std::clamp<size_t>(waiting / jobs_, 1, 16);
        claimed.clear();
        for (size_t i = first; i < queue_.size() && claimed.size() < share; ++i) {
            if (queue_[i]->state.load() != Entry::State::Waiting) break;
            queue_[i]->state.store(Entry::State::Claimed);
            claimed.push_back(queue_[i]);
        }
        lock.unlock();
        for (const std::shared_ptr<Entry>& next : claimed) {
            Entry::State claim = Entry::State::Claimed;
            if (!next->state.compare_exchange_strong(claim, Entry::State::Scanning)) continue;
            Scan(*next, scanner, sink);
            held_ += next->finds.size();
            next->state.store(Entry::State::Done);
            if (next->dropped.load()) {
                next->Close();
                bool unreleased = false;
                if (next->released.compare_exchange_strong(unreleased, true)) Release(*next);
            }
            // Only the turn that waits for this file needs waking; it looks at the state under
            // the mutex before it sleeps, so the wake cannot come between.
            if (awaited_.load() == next.get()) {
                std::lock_guard wake(mutex_);
                scanDone_.notify_one();
            }
        }
        lock.lock();
    }
}

std::shared_ptr<ScanAhead::Entry> ScanAhead::TakeTurn(const FileToScan& target) {
    std::unique_lock lock(mutex_);
    const auto found = std::find_if(queue_.begin(), queue_.end(),
                                    [&](const auto& e) { return e->path == target.path; });
    if (found == queue_.end()) return nullptr;
    for (auto gone = queue_.begin(); gone != found; ++gone) {
        (*gone)->dropped.store(true);
        if ((*gone)->state.load() == Entry::State::Done) {
            (*gone)->Close();
            bool unreleased = false;
            if ((*gone)->released.compare_exchange_strong(unreleased, true)) {
                gone_.push_back(*gone);
            }
        }
    }
    std::shared_ptr<Entry> entry = *found;
    const auto taken = static_cast<size_t>(found - queue_.begin()) + 1;
    queue_.erase(queue_.begin(), found + 1);
    // A file no worker has begun is scanned by the turn itself, at once.
    Entry::State state = entry->state.load();
    while ((state == Entry::State::Waiting || state == Entry::State::Claimed) &&
           !entry->state.compare_exchange_weak(state, Entry::State::TakenBack)) {
    }
    if (state == Entry::State::Waiting || state == Entry::State::Claimed) entry.reset();
    // The workers are woken for a quarter of the window at a time, or when the turns caught up
    // with them.
    freed_ += taken;
    if (freed_ >= window_ / 4 || !entry || entry->state.load() != Entry::State::Done) {
        freed_ = 0;
        workAdded_.notify_all();
    }
    if (entry) WaitForScan(lock, *entry, target);
    return entry;
}

void ScanAhead::WaitForScan(std::unique_lock<std::mutex>& lock, Entry& entry,
                            const FileToScan& target) {
    awaited_.store(&entry);
    // A small file is done sooner than a sleep and a wake take.
    auto finished = [&] { return entry.state.load() == Entry::State::Done; };
    for (int spin = 0; spin < 64 && !finished(); ++spin) {
        lock.unlock();
        std::this_thread::yield();
        lock.lock();
    }
    while (!finished()) {
        if (entry.state.load() == Entry::State::Scanning && progress_ != nullptr) {
            const uint64_t read = entry.bytesRead.load(std::memory_order_relaxed);
            lock.unlock();
            progress_->Progress(target.path, read,
                                static_cast<uint64_t>(std::max<int64_t>(target.size, 0)));
            lock.lock();
        }
        scanDone_.wait_for(lock, std::chrono::milliseconds(100));
    }
    awaited_.store(nullptr);
}

// The file the worker scanned is still the one at the target's path, of the size the listing
// gave, and not written since the worker opened it: a file rewritten in place, or replaced by
// another of the same size, is no longer what its finds were found in.
bool ScanAhead::UnchangedSinceItsScan(const Entry& entry, const FileToScan& target) {
    struct stat open {};
    struct stat named {};
    if (entry.size != target.size || ::fstat(entry.handle.load(), &open) != 0 ||
        ::stat(target.path.c_str(), &named) != 0) {
        return false;
    }
    return open.st_size == entry.size && open.st_mtim.tv_sec == entry.modified.tv_sec &&
           open.st_mtim.tv_nsec == entry.modified.tv_nsec && open.st_dev == named.st_dev &&
           open.st_ino == named.st_ino;
}

FileScanResult ScanAhead::ScanFile(const FileToScan& target, FindSink& sink,
                                   FileScanner& scanner) {
    const std::shared_ptr<Entry> entry = TakeTurn(target);
    for (const auto& gone : gone_) Release(*gone);
    gone_.clear();
    // A file changed between its scan and its turn is scanned again, as its turn finds it.
    if (!entry || (entry->handle.load() != 0 && !UnchangedSinceItsScan(*entry, target))) {
        if (entry) {
            entry->Close();
            Release(*entry);
        }
        return scanner.ScanFile(target);
    }
    const FileHandle handle = entry->handle.exchange(0);
    if (handle != 0) {
        const ScannedFile file{target.path, handle, entry->scannedSize};
        sink.BeginFile(file);
        for (const Entry::Offered& offered : entry->finds) {
            if (!offered.note.empty()) {
                sink.Note(offered.note, file);
            } else {
                sink.Offer(offered.find, offered.position, file);
            }
        }
        CloseFile(handle);
    }
    Release(*entry);
    return entry->result;
}

}  // namespace delvaro
