#include "scan/scan_file.h"

#include <pthread.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <system_error>

#include "platform/test_hooks.h"
#include "scan/custom_search.h"
#include "scan/dispatcher.h"
#include "scan/scan_state.h"
#include "unpack/inner_scan.h"

namespace delvaro {

// Reads blocks in a thread of its own, one at a time, so that reading and searching overlap. The
// thread starts with the first block and is joined when the reader goes; where none can be
// started, each read is made when it is asked for.
class BlockReader {
public:
    ~BlockReader() {
        {
            std::unique_lock lock(mutex_);
            stopping_ = true;
            wake_.notify_all();
        }
        if (thread_.joinable()) thread_.join();
    }
    // Starts reading a block of the file into the buffer.
    void Start(FileHandle handle, uint8_t* into, int64_t count, int64_t position) {
        std::unique_lock lock(mutex_);
        if (!thread_.joinable() && !noThread_) Launch();
        handle_ = handle;
        into_ = into;
        count_ = count;
        position_ = position;
        if (noThread_) {
            got_ = ReadAt(handle, into, count, position);
            done_ = true;
            return;
        }
        done_ = false;
        requested_ = true;
        wake_.notify_all();
    }
    // The bytes the block read, once it is read.
    int64_t Wait() {
        std::unique_lock lock(mutex_);
        finished_.wait(lock, [this] { return done_; });
        return got_;
    }

private:
    void Launch() {
        // The reader takes no signal: they go to the thread that polls for them.
        sigset_t all, old;
        sigfillset(&all);
        pthread_sigmask(SIG_BLOCK, &all, &old);
        try {
            thread_ = std::thread([this] { Run(); });
        } catch (const std::system_error&) {
            noThread_ = true;
        }
        pthread_sigmask(SIG_SETMASK, &old, nullptr);
    }
    void Run() {
        std::unique_lock lock(mutex_);
        for (;;) {
            wake_.wait(lock, [this] { return requested_ || stopping_; });
            if (stopping_) return;
            requested_ = false;
            const FileHandle handle = handle_;
            uint8_t* into = into_;
            const int64_t count = count_, position = position_;
            lock.unlock();
            const int64_t got = ReadAt(handle, into, count, position);
            lock.lock();
            got_ = got;
            done_ = true;
            finished_.notify_all();
        }
    }

    std::mutex mutex_;
    std::condition_variable wake_, finished_;
    std::thread thread_;
    bool noThread_ = false;
    bool requested_ = false;
    bool stopping_ = false;
    bool done_ = true;
    FileHandle handle_ = 0;
    uint8_t* into_ = nullptr;
    int64_t count_ = 0;
    int64_t position_ = 0;
    int64_t got_ = 0;
};

namespace {

// Room before each read block for the bytes of the last block not yet walked: at most a chunk
// and the bytes held behind it.
constexpr int64_t BlockRoom = int64_t{ChunkSize} + LookaheadSize;

// The extended or the custom search, which the option word turns on; each walks the chunk before
// the signature walk does.
void RunModeSearch(const ScanState& scan) {
    switch (ModeOf(scan.settings)) {
        case ScanMode::Extended: ExtendedSearch(scan); break;
        case ScanMode::Custom: CustomSearch(scan); break;
        case ScanMode::Signatures:
        case ScanMode::PartialCopy: break;
    }
}

// A window's scan passes on only the finds that begin inside it: a signature near its start may
// belong to a file that begins before it.
class InsideWindow final : public FindSink {
public:
    InsideWindow(FindSink& sink, int64_t start) : sink_(sink), start_(start) {}
    void Offer(const Find& find, int64_t position, const ScannedFile& file) override {
        if (find.start >= start_) sink_.Offer(find, position, file);
    }
    void Copy(const Find& find, const ScannedFile& file) override { sink_.Copy(find, file); }
    void BeginFile(const ScannedFile& file) override { sink_.BeginFile(file); }
    void Note(const std::string& text, const ScannedFile& file) override { sink_.Note(text, file); }

private:
    FindSink& sink_;
    int64_t start_;
};

// Compressed data that is not opened (a depth of 0) holds no other find: its stored members are
// files of their own there, listed as they were before the scan knew such data.
class UnopenedStreams final : public FindSink {
public:
    explicit UnopenedStreams(FindSink& sink) : sink_(sink) {}
    void Offer(const Find& find, int64_t position, const ScannedFile& file) override {
        if (Format(find.format).family != FormatFamily::Compressed) {
            sink_.Offer(find, position, file);
            return;
        }
        Find hostsNothing = find;
        hostsNothing.restOfData = true;
        sink_.Offer(hostsNothing, position, file);
    }
    void Copy(const Find& find, const ScannedFile& file) override { sink_.Copy(find, file); }
    void BeginFile(const ScannedFile& file) override { sink_.BeginFile(file); }
    void Note(const std::string& text, const ScannedFile& file) override { sink_.Note(text, file); }

private:
    FindSink& sink_;
};

// A range's scan walks the bytes before the range first, offering nothing found there: the walks
// learn what the whole file's scan had learned by then (a movie's atoms taken in, a chain's end),
// which decides some finds. The finds found there are the earlier range's.
constexpr int64_t WarmUp = int64_t{16} << 20;
// The tests' small ranges learn as little before them, so that a host further back shows.
int64_t WarmUpSize() {
    const int64_t forced = ForcedRangeSize();
    return forced > 0 ? forced : WarmUp;
}

class FoundInRange final : public FindSink {
public:
    FoundInRange(FindSink& sink, int64_t begin, FindSink* learned, int64_t windowStart)
        : sink_(sink), begin_(begin), learned_(learned), windowStart_(windowStart) {}
    void Offer(const Find& find, int64_t position, const ScannedFile& file) override {
        if (state == nullptr) return;
        if (state->ChunkStart() >= begin_) {
            sink_.Offer(find, position, file);
        } else if (learned_ != nullptr && find.start >= windowStart_) {
            learned_->Offer(find, position, file);
        }
    }
    void Copy(const Find& find, const ScannedFile& file) override { sink_.Copy(find, file); }
    void BeginFile(const ScannedFile& file) override { sink_.BeginFile(file); }
    const ScanState* state = nullptr;

private:
    FindSink& sink_;
    int64_t begin_;
    FindSink* learned_;
    int64_t windowStart_;
};

}  // namespace

FileScanner::FileScanner(const ScanSettings& settings, FindSink& sink, ScanObserver* observer,
                         StopCheck* stop, int64_t blockSize)
    : settings_(settings),
      sink_(sink),
      observer_(observer),
      stop_(stop != nullptr ? *stop : signalStop_),
      blockSize_(std::clamp<int64_t>(blockSize, int64_t{ChunkSize} + LookaheadSize, ReadBlockSize)),
      buffers_{std::make_unique_for_overwrite<uint8_t[]>(static_cast<size_t>(BlockRoom + blockSize_)),
               std::make_unique_for_overwrite<uint8_t[]>(static_cast<size_t>(BlockRoom + blockSize_))},
      reader_(std::make_unique<BlockReader>()) {}

FileScanner::~FileScanner() = default;

bool FileScanner::SearchChunk(ScanState& s, const uint8_t* heldBytes, int64_t held, int64_t last,
                              int64_t& next) {
    s.chunk = heldBytes + next;
    s.chunkLength = static_cast<uint32_t>(std::clamp<int64_t>(last - next, 0, ChunkSize));
    s.lookaheadLength =
        static_cast<uint32_t>(std::min<int64_t>(held - next - s.chunkLength, LookaheadSize));
    s.bytesRead += s.chunkLength;
    next += s.chunkLength;
    // Told before the searches, so that a find's question stands beside the chunk it is in.
    if (observer_ != nullptr) {
        observer_->Progress(s.file.path, s.bytesRead, static_cast<uint64_t>(s.file.size));
    }
    RunModeSearch(s);
    DispatchSignatures(s);
    return !s.view.Stopped() && !stop_.StopRequested();
}

FileScanResult FileScanner::ScanBytes(std::string_view bytes, const std::string& name) {
    // The window, as a file's scan has it: the data ends at its end; the scan starts at its start.
    const ScanSettings::Window window = settings_.WindowOf(static_cast<int64_t>(bytes.size()));
    const std::string_view data = bytes.substr(0, static_cast<size_t>(window.end));
    const ScannedFile file{name, 0, window.end};
    FileView view = FileView::Over(data);
    view.SetStopCheck(&stop_);
    WalkMemos memos;
    UnpackingSink unpacking(settings_, view, sink_, stop_);
    UnopenedStreams unopened(sink_);
    FindSink& found = settings_.unpackDepth > 0 ? static_cast<FindSink&>(unpacking) : unopened;
    const DetectorLimitsScope limits(unpacking.Limits());
    InsideWindow windowed(found, window.start);
    ScanState s{view, file, settings_, window.start > 0 ? windowed : found, nullptr, &memos};
    s.bytesRead = static_cast<uint64_t>(window.start);
    sink_.BeginFile(file);
    const auto* held = reinterpret_cast<const uint8_t*>(data.data());
    view.HoldInMemory(0, held, window.end);
    int64_t next = window.start;
    bool interrupted = false;
    if (window.end > window.start) {
        do {
            if (!SearchChunk(s, held, window.end, window.end, next)) {
                interrupted = true;
                break;
            }
        } while (s.chunkLength == ChunkSize);
    }
    return FileScanResult{!interrupted, s.bytesRead - static_cast<uint64_t>(window.start),
                          interrupted};
}

bool FileScanner::SearchBlocks(ScanState& s, FileView& view, int64_t start, int64_t scanEnd,
                               int64_t dataEnd) {
    // The reads go as far as the bytes held behind the last position tested.
    const int64_t end = std::min(dataEnd, scanEnd + LookaheadSize);
    const FileHandle handle = s.file.handle;
    // The held bytes: `held` bytes of the file from heldStart on, at heldBytes. The searches walk
    // them a chunk at a time while the next block is read into the other buffer; before a block,
    // its buffer takes the bytes of the last one not yet walked, so that a chunk and the bytes
    // behind it always lie together.
    int filling = 0;  // the buffer the block being read goes into
    // A file that fits one block is read here: handing it to the reader thread would cost more
    // than the overlap gains. So are all the blocks of a scanner of short ones.
    const bool direct = end - start < blockSize_ || blockSize_ < ReadBlockSize;
    if (!direct) AdviseSequential(handle);
    int64_t directGot = 0;
    int64_t readAt = start;  // where the next block begins
    BlockReader& reader = *reader_;
    bool reading = false;
    // The handle is closed by the caller: no read may still use it, however the scan ends (a
    // detector that runs out of memory included).
    struct ReadsDone {
        BlockReader& reader;
        const bool& reading;
        ~ReadsDone() {
            if (reading) reader.Wait();
        }
    } readsDone{reader, reading};
    // A block asks for no byte past the window's end, so the last read is the last call.
    auto startRead = [&](uint8_t* into) {
        const int64_t count = std::min(blockSize_, end - readAt);
        if (direct) {
            directGot = ReadAt(handle, into, count, readAt);
        } else {
            reader.Start(handle, into, count, readAt);
        }
        readAt += count;
    };
    startRead(buffers_[filling].get() + BlockRoom);
    reading = !direct;
    const uint8_t* heldBytes = nullptr;
    int64_t held = 0;
    int64_t heldStart = start;
    int64_t next = 0;  // where the next chunk begins in the held bytes
    bool atEnd = false;
    bool stopped = false;
    do {
        if (!atEnd && held - next < int64_t{ChunkSize} + LookaheadSize) {
            const int64_t read = direct ? directGot : reader.Wait();
            reading = false;
            const int64_t left = held - next;
            // Bytes past the window's end are not the file's, as far as the scan goes.
            const int64_t got = std::min(read, end - (heldStart + next + left));
            uint8_t* into = buffers_[filling].get() + BlockRoom;
            if (left > 0) std::memcpy(into - left, heldBytes + next, static_cast<size_t>(left));
            heldBytes = into - left;
            heldStart += next;
            held = left + got;
            next = 0;
            // A short read is the end of the file, or a failure that ends the scan as one.
            atEnd = got < blockSize_ || heldStart + held >= end;
            // The buffer just left is free for the block after this one.
            filling = 1 - filling;
            if (!atEnd) {
                startRead(buffers_[filling].get() + BlockRoom);
                reading = !direct;
            }
            view.HoldInMemory(heldStart, heldBytes, held);
        }
        // A short read leaves fewer bytes held than the range has positions.
        stopped = !SearchChunk(s, heldBytes, held, std::min(held, scanEnd - heldStart), next);
        // Until the end a chunk is whole: a short one holds the last bytes, and a whole one is
        // followed by one more step, which finds the end.
    } while (!stopped && s.chunkLength == ChunkSize);
    return !stopped;
}

FileScanResult FileScanner::ScanFile(const FileToScan& target) { return ScanFile(target, sink_); }

FileScanResult FileScanner::ScanFile(const FileToScan& target, FindSink& sink) {
    // One handle serves the scan's reads, the detectors' and the saves: each read names its
    // position, so none moves another's place, and a file costs one open.
    const FileHandle handle = target.handle != 0 ? target.handle : OpenRead(target.path);
    if (handle == 0) {
        FileScanResult failed;
        failed.error = errno;
        return failed;
    }
    auto close = [&] {
        if (target.handle == 0) CloseFile(handle);
    };
    // Such a file says it is empty (or one page long) and then reads as text: scanning its
    // stated size would report a clean scan of nothing, or a failed read.
    if (KernelMadeFile(handle)) {
        close();
        FileScanResult failed;
        failed.error = SizeNotKnown;
        return failed;
    }

    // The window: the file ends at its end; the scan starts at its start, or at the range's.
    const auto [windowStart, size] = settings_.WindowOf(target.size);
    const int64_t scanStart = std::clamp<int64_t>(target.begin, windowStart, size);
    const int64_t scanEnd = target.end < 0 ? size : std::clamp<int64_t>(target.end, scanStart, size);
    const bool firstRange = scanStart == windowStart;
    // A read-only file is read as it is: reading needs no write permission here, and changing
    // the mode for the scan would leave it changed after any end that cannot be caught.
    const ScannedFile file{target.path, handle, size};
    if (observer_ != nullptr && firstRange) observer_->FileBegun(target);

    // What the detectors read of this file: the chunk just read from memory, the rest by pread.
    FileView view(file.handle, size);
    view.SetStopCheck(&stop_);
    WalkMemos memos;
    // Compressed finds are opened and scanned inside before the scan goes on.
    UnpackingSink unpacking(settings_, view, sink, stop_, target.unpackLeft);
    UnopenedStreams unopened(sink);
    FindSink& found = settings_.unpackDepth > 0 ? static_cast<FindSink&>(unpacking) : unopened;
    const DetectorLimitsScope limits(unpacking.Limits());
    InsideWindow windowed(found, windowStart);
    FindSink& inWindow = windowStart > 0 ? windowed : found;
    // Whole chunks before the range, so that its chunks are those of the whole scan.
    const int64_t learnFrom =
        target.learnFrom >= 0 ? std::max(target.learnFrom, windowStart) : scanStart - WarmUpSize();
    const int64_t warmUp = std::max<int64_t>(scanStart - learnFrom, 0);
    const int64_t warmStart =
        scanStart - std::min((warmUp + ChunkSize - 1) / ChunkSize * ChunkSize,
                             (scanStart - windowStart) / ChunkSize * ChunkSize);
    FoundInRange inRange(inWindow, scanStart, target.learned, windowStart);
    ScanState s{view, file, settings_, warmStart < scanStart ? inRange : inWindow,
                observer_ != nullptr ? observer_->Notices() : nullptr, &memos};
    inRange.state = &s;
    s.bytesRead = static_cast<uint64_t>(warmStart);
    if (firstRange) sink.BeginFile(file);
    const bool interrupted =
        scanEnd > warmStart && !SearchBlocks(s, view, warmStart, scanEnd, size);

    FileScanResult result{!interrupted && static_cast<int64_t>(s.bytesRead) >= scanEnd,
                          s.bytesRead - std::min(s.bytesRead, static_cast<uint64_t>(scanStart)),
                          interrupted};
    // Short of its end: a read failed (or the file shrank).
    if (!result.complete && !interrupted) result.error = EIO;
    result.unpacked = unpacking.Unpacked();
    result.unpackCapped = unpacking.Capped();
    close();
    return result;
}

}  // namespace delvaro
