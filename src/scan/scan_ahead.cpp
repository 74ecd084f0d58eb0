#include "scan/scan_ahead.h"

#include <pthread.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <new>
#include <optional>
#include <system_error>

#include "platform/file_services.h"
#include "platform/test_hooks.h"

namespace delvaro {

namespace {
// The scan of a file goes on with the next part of it: its state is the part's, its counts add up.
void GoOnWith(FileScanResult& whole, const FileScanResult& part) {
    whole.complete = part.complete;
    whole.interrupted = part.interrupted;
    whole.error = part.error;
    whole.bytesRead += part.bytesRead;
    whole.unpacked += part.unpacked;
    whole.unpackCapped = whole.unpackCapped || part.unpackCapped;
}

// The finds held for their turns at most, about 200 bytes each, before workers wait: a dense file
// may hold millions, which a window of such files must not multiply. A run of -j 1 holds none.
constexpr size_t MostHeld = size_t{1} << 16;
// The least share of that bound one file's scan may hold: a file with more is scanned at its turn.
constexpr size_t LeastHeldOfAFile = size_t{1} << 12;
// A file below this is scanned at its turn: its scan takes less than its hand-over (the turn's
// look at its identity, its handle closed), which the run's own thread would make for it.
constexpr int64_t SmallestScannedAhead = int64_t{64} << 10;
// The workers' blocks: two of them stay in a core's cache, and many workers' buffers of 4 MiB
// cost more in page faults on their fresh memory than the scans of 10 MiB files take.
constexpr int64_t WorkerBlockSize = int64_t{128} << 10;

// What the file's cap leaves a part once the earlier ones unpacked so much: the whole cap where
// they unpacked nothing.
int64_t UnpackLeft(const ScanSettings& settings, int64_t unpackedBefore) {
    return unpackedBefore > 0 ? std::max<int64_t>(settings.maxUnpacked - unpackedBefore, 0) : -1;
}
}  // namespace

struct ScanAhead::Entry {
    // Claimed: taken by a worker, which has not begun it; the turn may still take it back.
    enum class State { Waiting, Claimed, Scanning, Done, TakenBack };
    std::string path;
    // The positions its scan covers (FileToScan's begin and end): the whole file by default.
    int64_t begin = 0;
    int64_t end = -1;
    bool IsRange() const { return begin > 0 || end >= 0; }
    bool firstOfFile = false;  // the whole file, or its first range: it counts the file queued
    // Claimed under the mutex; Done is set by the worker without it, so that a turn that is not
    // waiting costs the workers no lock.
    std::atomic<State> state{State::Waiting};
    std::atomic<bool> dropped{false};  // its turn never comes: whoever sees it done closes
    std::atomic<bool> released{false};  // its finds no longer count as held
    // The worker did not finish its scan (its memory ran out, or the file held more finds than
    // one may): the turn scans the file itself.
    bool abandoned = false;
    std::atomic<bool> overflowed{false};
    int64_t lowFinds = 0;  // finds below the least confidence, counted only
    // The finds of a range that reach past its end, any rating, each its start and end: what the
    // walks of the next ranges must have learned from.
    std::vector<std::pair<int64_t, int64_t>> reaching;
    std::atomic<FileHandle> handle{0};  // opened before the scan; the saves copy through it
    FileIdentity identity;  // the file as the worker opened it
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

// Keeps a scan's finds for its turn, but those the run's sink would drop; tells how far the scan
// has read.
class ScanAhead::RecordingSink final : public FindSink, public ScanObserver {
public:
    explicit RecordingSink(const ScanAhead& ahead) : ahead_(ahead) {}
    void Offer(const Find& find, int64_t position, const ScannedFile& file) override {
        // A find that only runs to the rest of the data takes nothing in, nor does a low one,
        // whose length its walk did not vouch for.
        if (entry->end >= 0 && !find.restOfData && find.confidence > Confidence::Low &&
            find.length > entry->end - find.start) {
            entry->reaching.emplace_back(find.start, find.start + find.length);
        }
        // A type not wanted is no find at all; one below the least confidence is only counted
        // (a low find never hosts another: no later judgement needs it).
        if (!ahead_.settings_.formats.Has(find.format)) return;
        if (find.confidence < ahead_.least_) {
            ++entry->lowFinds;
            return;
        }
        if (entry->finds.size() >= ahead_.mostHeldOfAFile_) {
            entry->overflowed.store(true);
            return;
        }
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

private:
    const ScanAhead& ahead_;
};

// A worker's scan ends at a signal, at the end of the run, or once its file holds more finds than
// one may.
class ScanAhead::WorkerStop final : public StopCheck {
public:
    WorkerStop(const ScanAhead& ahead, const RecordingSink& sink) : ahead_(ahead), sink_(sink) {}
    bool StopRequested() override {
        return PendingSignal() != 0 || ahead_.stopping_.load(std::memory_order_relaxed) ||
               (sink_.entry != nullptr && sink_.entry->overflowed.load(std::memory_order_relaxed));
    }

private:
    const ScanAhead& ahead_;
    const RecordingSink& sink_;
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
    // Each worker's file under way may add its share to what the finished ones hold.
    mostHeldOfAFile_ = std::max(LeastHeldOfAFile, MostHeld / jobs_);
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

void ScanAhead::DropBelow(Confidence least, std::function<void(int64_t)> counted) {
    least_ = least;
    countDropped_ = std::move(counted);
}

int64_t ScanAhead::WarmUpOfRanges() {
    const int64_t forced = ForcedRangeSize();
    return forced > 0 ? forced : int64_t{16} << 20;
}

bool ScanAhead::ScannedAhead(int64_t bytes) { return bytes >= SmallestScannedAhead; }

int64_t ScanAhead::RangeSizeFor(const ScanSettings& settings, int jobs, int64_t bytes) {
    const auto [start, end] = settings.WindowOf(bytes);
    constexpr int64_t MiB = int64_t{1} << 20;
    // Large enough that the hand-over and the walks' warm-up cost nothing beside the scan, small
    // enough that every thread has a few to take; whole chunks, so that the chunks are those of
    // the whole file's scan.
    int64_t size = std::clamp<int64_t>((end - start) / (4 * int64_t{std::max(jobs, 1)}),
                                       16 * MiB, 256 * MiB);
    size = (size + ReadBlockSize - 1) / ReadBlockSize * ReadBlockSize;
    if (const int64_t forced = ForcedRangeSize(); forced > 0) {
        size = (forced + ChunkSize - 1) / ChunkSize * ChunkSize;
    }
    return end - start >= 2 * size ? size : 0;
}

void ScanAhead::Expect(const std::vector<std::string>& paths, const std::vector<int64_t>& sizes) {
    if (workers_.empty()) return;
    {
        std::lock_guard lock(mutex_);
        for (size_t i = 0; i < paths.size(); ++i) {
            const int64_t size = i < sizes.size() ? sizes[i] : 0;
            if (i < sizes.size() && !ScannedAhead(size)) continue;
            ++queued_[paths[i]];
            const int64_t range = RangeSizeFor(settings_, static_cast<int>(jobs_), size);
            const auto [start, end] = settings_.WindowOf(size);
            // The last range runs to the end the file has at its scan.
            for (int64_t begin = start;; begin += range) {
                auto entry = std::make_shared<Entry>();
                entry->path = paths[i];
                entry->firstOfFile = begin == start;
                const bool last = range == 0 || end - begin < 2 * range;
                if (range > 0) {
                    entry->begin = begin;
                    entry->end = last ? -1 : begin + range;
                }
                queue_.push_back(std::move(entry));
                if (last) break;
            }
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
    if (!IdentityOf(handle, entry.identity)) entry.identity = FileIdentity{};
    entry.handle.store(handle);
    sink.entry = &entry;
    entry.result = scanner.ScanFile(
        FileToScan{entry.path, entry.identity.size, 0, handle, entry.begin, entry.end});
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
    RecordingSink sink(*this);
    WorkerStop stop(*this, sink);
    // Short blocks read in the worker's own thread: the finds do not depend on the blocks (the
    // listing of a 4 GiB concatenation of real files is the same with blocks of 40,000 bytes). A
    // worker that cannot have its buffers (under a limit of the address space) leaves its share
    // to the others and to the turns.
    std::optional<FileScanner> scanner;
    try {
        scanner.emplace(settings_, sink, &sink, &stop, WorkerBlockSize);
    } catch (const std::bad_alloc&) {
        return;
    }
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
            // A range is work enough: the next one is another worker's.
            if (queue_[i]->IsRange() && !claimed.empty()) break;
            queue_[i]->state.store(Entry::State::Claimed);
            claimed.push_back(queue_[i]);
            if (queue_[i]->IsRange()) break;
        }
        lock.unlock();
        bool outOfMemory = false;
        for (const std::shared_ptr<Entry>& next : claimed) {
            Entry::State claim = Entry::State::Claimed;
            if (outOfMemory) {
                // Back to the others, untouched.
                next->state.compare_exchange_strong(claim, Entry::State::Waiting);
                continue;
            }
            if (!next->state.compare_exchange_strong(claim, Entry::State::Scanning)) continue;
            try {
                Scan(*next, *scanner, sink);
            } catch (const std::bad_alloc&) {
                // What it found so far goes, to make room; its turn scans it as -j 1 would.
                outOfMemory = true;
                sink.entry = nullptr;
                std::vector<Entry::Offered>().swap(next->finds);
                next->abandoned = true;
            }
            if (next->overflowed.load()) {
                std::vector<Entry::Offered>().swap(next->finds);
                next->abandoned = true;
            }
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
        if (outOfMemory) {
            // The files it leaves may wait for another worker.
            workAdded_.notify_all();
            return;
        }
        lock.lock();
    }
}

ScanAhead::Turn ScanAhead::TakeTurn(const FileToScan& target, bool firstRange, int64_t begin) {
    std::unique_lock lock(mutex_);
    if (firstRange && !queued_.contains(target.path)) return {};
    const auto found =
        firstRange ? std::find_if(queue_.begin(), queue_.end(),
                                  [&](const auto& e) { return e->path == target.path; })
        : !queue_.empty() && queue_.front()->path == target.path && queue_.front()->begin == begin
            ? queue_.begin()
            : queue_.end();
    if (found == queue_.end()) return {};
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
    Turn turn{*found};
    const auto taken = static_cast<size_t>(found - queue_.begin()) + 1;
    for (auto e = queue_.begin(); e != found + 1; ++e) {
        if (!(*e)->firstOfFile) continue;
        const auto count = queued_.find((*e)->path);
        if (count != queued_.end() && --count->second == 0) queued_.erase(count);
    }
    queue_.erase(queue_.begin(), found + 1);
    // A file no worker has begun is scanned by the turn itself, at once.
    Entry& entry = *turn.entry;
    Entry::State state = entry.state.load();
    while ((state == Entry::State::Waiting || state == Entry::State::Claimed) &&
           !entry.state.compare_exchange_weak(state, Entry::State::TakenBack)) {
    }
    turn.scanHere = state == Entry::State::Waiting || state == Entry::State::Claimed;
    // The workers are woken for a quarter of the window at a time, or when the turns caught up
    // with them.
    freed_ += taken;
    if (freed_ >= window_ / 4 || turn.scanHere || entry.state.load() != Entry::State::Done) {
        freed_ = 0;
        workAdded_.notify_all();
    }
    if (!turn.scanHere) WaitForScan(lock, entry, target);
    return turn;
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
// gave, and not written since the worker opened it: a file rewritten in place (its modification
// time put back or not), or replaced by another of the same size, is no longer what its finds
// were found in. A file changed just before the worker opened it could have been written again
// since without a sign: it is scanned again too.
bool ScanAhead::UnchangedSinceItsScan(const Entry& entry, const FileToScan& target) {
    FileIdentity now;
    return entry.identity.settled && entry.identity.size == target.size &&
           IdentityOf(entry.handle.load(), now) && now.SameState(entry.identity) &&
           IsSameFile(target.path, entry.handle.load());
}

FileScanResult ScanAhead::TakePart(Turn& turn, const FileToScan& target, bool firstRange,
                                   int64_t learnFrom, int64_t unpackedBefore, FindSink& sink,
                                   FileScanner& scanner) {
    Entry& entry = *turn.entry;
    // A file changed between its scan and its turn is scanned again, as its turn finds it; so is
    // a range whose walks learned from less than a find of an earlier range that reaches into it.
    const bool learnedTooLittle = learnFrom >= 0 && entry.begin - learnFrom > WarmUpOfRanges();
    // The worker unpacked with the file's whole cap; where the earlier ranges took part of it and
    // this one would reach what is left, the scan of the file in one piece stops sooner. One
    // that unpacked nothing would unpack nothing with less.
    const bool capBinds =
        unpackedBefore > 0 && entry.result.unpacked > 0 &&
        (entry.result.unpackCapped ||
         entry.result.unpacked >= settings_.maxUnpacked - unpackedBefore);
    if (turn.scanHere || entry.abandoned || learnedTooLittle || capBinds ||
        (entry.handle.load() != 0 && !UnchangedSinceItsScan(entry, target))) {
        entry.Close();
        Release(entry);
        FileToScan part = target;
        part.begin = entry.begin;
        part.end = entry.end;
        part.learnFrom = learnFrom;
        part.unpackLeft = UnpackLeft(settings_, unpackedBefore);
        // One scan to the end from there learns as the whole file's did, once: scanning each
        // later range again from so far back would cost the square of their number.
        if (learnedTooLittle) {
            part.end = -1;
            turn.toTheEnd = true;
        }
        if (!entry.IsRange()) return scanner.ScanFile(part);
        // What reaches past this range, as a worker would have kept it for the next ones.
        struct Reaching final : FindSink {
            Reaching(FindSink& sink, Entry& entry) : sink_(sink), entry_(entry) {}
            void Offer(const Find& find, int64_t position, const ScannedFile& file) override {
                if (entry_.end >= 0 && !find.restOfData && find.confidence > Confidence::Low &&
                    find.length > entry_.end - find.start) {
                    entry_.reaching.emplace_back(find.start, find.start + find.length);
                }
                sink_.Offer(find, position, file);
            }
            void Copy(const Find& find, const ScannedFile& file) override { sink_.Copy(find, file); }
            void BeginFile(const ScannedFile& file) override { sink_.BeginFile(file); }
            void Note(const std::string& text, const ScannedFile& file) override {
                sink_.Note(text, file);
            }
            FindSink& sink_;
            Entry& entry_;
        } reaching(sink, entry);
        entry.reaching.clear();
        return scanner.ScanFile(part, reaching);
    }
    FileScanResult result = entry.result;
    const FileHandle handle = entry.handle.exchange(0);
    if (handle != 0) {
        const ScannedFile file{target.path, handle, entry.scannedSize};
        if (firstRange) sink.BeginFile(file);
        // A stop asked during a save ends the turn there, as it ends a scan at its turn: no find
        // found ahead is handed on after it.
        for (const Entry::Offered& offered : entry.finds) {
            if (scanner.StopRequested()) {
                result.interrupted = true;
                result.complete = false;
                break;
            }
            if (!offered.note.empty()) {
                sink.Note(offered.note, file);
            } else {
                sink.Offer(offered.find, offered.position, file);
            }
        }
        CloseFile(handle);
    }
    if (countDropped_ && entry.lowFinds > 0) countDropped_(entry.lowFinds);
    Release(entry);
    return result;
}

FileScanResult ScanAhead::ScanFile(const FileToScan& target, FindSink& sink,
                                   FileScanner& scanner) {
    FileScanResult whole;  // its unpacked bytes: those of the ranges so far
    int64_t begin = 0;
    std::vector<std::pair<int64_t, int64_t>> reaching;
    for (bool first = true;; first = false) {
        Turn turn = TakeTurn(target, first, begin);
        for (const auto& gone : gone_) Release(*gone);
        gone_.clear();
        if (!turn.entry) {
            // Not expected; or the rest of a file whose ranges went (the listing named it twice).
            FileToScan rest = target;
            if (!first) rest.begin = begin;
            rest.unpackLeft = UnpackLeft(settings_, whole.unpacked);
            GoOnWith(whole, scanner.ScanFile(rest));
            return whole;
        }
        // The earliest start of the finds so far that reach past this range's begin.
        int64_t learnFrom = -1;
        for (const auto& [start, end] : reaching) {
            if (end > turn.entry->begin && (learnFrom < 0 || start < learnFrom)) learnFrom = start;
        }
        std::erase_if(reaching, [&](const auto& r) { return r.second <= turn.entry->begin; });
        const FileScanResult part =
            TakePart(turn, target, first, learnFrom, whole.unpacked, sink, scanner);
        reaching.insert(reaching.end(), turn.entry->reaching.begin(), turn.entry->reaching.end());
        GoOnWith(whole, part);
        // A range that did not reach its end ends the file's scan there, as a scan of the whole
        // file ends at its failed read.
        if (!part.complete || part.interrupted || turn.entry->end < 0 || turn.toTheEnd) {
            return whole;
        }
        begin = turn.entry->end;
    }
}

}  // namespace delvaro
