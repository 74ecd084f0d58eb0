// The scan of one file: large reads, 32768-byte chunks, the searches on each chunk; how far it is
// told to an observer, and whether to stop asked of a token after each chunk. It draws nothing.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "platform/stop_check.h"
#include "scan/scan_state.h"

namespace delvaro {

struct FileToScan;

// Follows the scan for whoever shows it: the full screen's rows, the batch run's progress line,
// the scan ahead's bookkeeping, tests. The scanner calls it from the thread that scans.
class ScanObserver {
public:
    virtual ~ScanObserver() = default;
    // A file's scan begins: it is open and its size is known.
    virtual void FileBegun(const FileToScan&) {}
    // Before the searches of each chunk: the file is read up to bytesRead of size (the end of the
    // part scanned; the positions are those of the file).
    virtual void Progress(const std::string& path, uint64_t bytesRead, uint64_t size) = 0;
    // Where a slow detector's work is told while it runs; none leaves it untold.
    virtual WorkNotices* Notices() { return nullptr; }
    // Of the loop over a mask's files: a file's turn is over; a partial copy of the file begins.
    virtual void FileEnded() {}
    virtual void PartialCopyBegun(const std::string&) {}
};

struct FileScanResult {
    bool complete = false;  // read to its end
    uint64_t bytesRead = 0;
    bool interrupted = false;  // the caller's stop token (Esc, a signal) ended the scan
    int error = 0;             // errno of an open that failed; EIO for a read that failed;
                               // SizeNotKnown for a file the kernel writes as it is read
    // What the file's streams unpacked, counted against its cap (--max-unpacked), and whether
    // that cap stopped one: a later range of the file, scanned apart with a whole cap of its own,
    // is scanned again with what is left where the two together reach the cap.
    int64_t unpacked = 0;
    bool unpackCapped = false;
};
inline constexpr int SizeNotKnown = -1;

// The file to scan, as the listing found it.
struct FileToScan {
    std::string path;
    int64_t size = 0;
    int64_t filesLeft = 0;  // shown as "Files to be scanned"
    FileHandle handle = 0;  // one already open for it (left open), or 0: the scan opens the path
    // The positions to scan, from begin (the window's start at the least) up to end (the window's
    // end where negative or beyond). The detectors' walks read on past end as past a block's, so
    // that a find is that of the whole file's scan; each is offered by the range that holds the
    // position it was found at. Only the range that begins the window begins the file for the
    // sink and the observer.
    int64_t begin = 0;
    int64_t end = -1;
    // Where the walks of a range begin to learn, offering nothing before begin; negative: a
    // stretch of 16 MiB before it.
    int64_t learnFrom = -1;
    // Takes the finds of that stretch (none: nobody), which are the earlier range's to offer: a
    // sink that judges a find by those before it (one inside another) learns them too.
    FindSink* learned = nullptr;
    // What the file's cap on unpacked bytes leaves this part, the earlier ranges having unpacked
    // the rest; negative: the whole cap.
    int64_t unpackLeft = -1;
};

class BlockReader;

// Scans files one after the other. Its two read buffers and the thread that fills them live as
// long as it does, so that reading and searching overlap (but with short blocks, see below).
class FileScanner {
public:
    // The observer (none: nobody follows the scan) and the stop token (none: only a signal stops
    // it) are the caller's and must outlive the scanner; scanners in several threads may run at
    // once when theirs allow it. blockSize: the bytes a read takes, ReadBlockSize or less. A
    // scanner of smaller blocks makes its reads itself, without the reader thread: scanners that
    // run side by side keep the cores busy without the overlap, and blocks that stay in the
    // core's cache cost less to copy and walk than the fresh memory of long ones. The finds are
    // the same whatever the blocks.
    FileScanner(const ScanSettings& settings, FindSink& sink, ScanObserver* observer = nullptr,
                StopCheck* stop = nullptr, int64_t blockSize = ReadBlockSize);
    ~FileScanner();
    FileScanner(const FileScanner&) = delete;
    FileScanner& operator=(const FileScanner&) = delete;

    // Incomplete when the file could not be opened or a read failed before its end; the caller
    // goes on with the next file. A stop the token asks for ends the scan at once, as
    // interrupted.
    FileScanResult ScanFile(const FileToScan& target);
    // The same scan, its finds handed to another sink.
    FileScanResult ScanFile(const FileToScan& target, FindSink& sink);
    // The same scan of bytes held in memory, as a file of that name; its finds cannot be copied
    // through the file's handle, which is none. The observer hears its progress only.
    FileScanResult ScanBytes(std::string_view bytes, const std::string& name);
    // Whether the caller's token (or, without one, a signal) asks the scans to stop.
    bool StopRequested() { return stop_.StopRequested(); }

private:
    // The searches of the chunk at next in the held bytes; false when the scan must stop.
    // Positions from next up to last of the held bytes are tested; the rest are held behind them.
    bool SearchChunk(ScanState& s, const uint8_t* heldBytes, int64_t held, int64_t last,
                     int64_t& next);
    // Reads the scanned file from start to end (and the bytes held behind the last chunk, up to
    // dataEnd) a block at a time, held in memory for the view, and searches each chunk; false
    // when the scan was stopped.
    bool SearchBlocks(ScanState& s, FileView& view, int64_t start, int64_t end, int64_t dataEnd);

    const ScanSettings& settings_;
    FindSink& sink_;
    ScanObserver* observer_;
    StopCheck& stop_;
    SignalStop signalStop_;  // the token when the caller gives none
    int64_t blockSize_;
    std::unique_ptr<uint8_t[]> buffers_[2];
    std::unique_ptr<BlockReader> reader_;
};

}  // namespace delvaro
