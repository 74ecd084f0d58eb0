// The scan of one file: two handles, 32768-byte chunks with the read progress row, the searches on
// each chunk, the Esc poll after each.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "scan/scan_state.h"

namespace delvaro {

// Told after the searches of every chunk: the batch progress line, and tests that follow the scan.
class ChunkListener {
public:
    virtual ~ChunkListener() = default;
    virtual void ChunkScanned(const ScanState& scan) = 0;
};

struct FileScanResult {
    bool complete = false;  // read to its end
    uint64_t bytesRead = 0;
    bool interrupted = false;  // Esc or a signal asked the program to end
    int error = 0;             // errno of an open that failed; EIO for a read that failed;
                               // SizeNotKnown for a file the kernel writes as it is read
};
inline constexpr int SizeNotKnown = -1;

// The file to scan, as the listing found it.
struct FileToScan {
    std::string path;
    int64_t size = 0;
    int64_t filesLeft = 0;  // shown as "Files to be scanned"
    FileHandle handle = 0;  // one already open for it (left open), or 0: the scan opens the path
};

class BlockReader;

// Scans files one after the other. Its two read buffers and the thread that fills them live as
// long as it does, so that reading and searching overlap.
class FileScanner {
public:
    // A quiet scanner draws nothing and polls no key, so that scanners in several threads may
    // run at once; only a signal stops it. blockSize: the bytes a read takes, ReadBlockSize or
    // less (scanners that run side by side gain nothing from long reads but their memory).
    FileScanner(const ScanSettings& settings, FindSink& sink, ChunkListener* listener = nullptr,
                bool quiet = false, int64_t blockSize = ReadBlockSize);
    ~FileScanner();
    FileScanner(const FileScanner&) = delete;
    FileScanner& operator=(const FileScanner&) = delete;

    // Incomplete when the file could not be opened or a read failed before its end; the caller
    // goes on with the next file. Esc or a signal ends the scan at once, as interrupted.
    FileScanResult ScanFile(const FileToScan& target);
    // The same scan of bytes held in memory, as a file of that name; its finds cannot be copied
    // through the file's handle, which is none. Scanned quietly whatever the scanner is.
    FileScanResult ScanBytes(std::string_view bytes, const std::string& name);

private:
    // The searches of the chunk at next in the held bytes; false when the scan must stop.
    bool SearchChunk(ScanState& s, const uint8_t* heldBytes, int64_t held, int64_t& next,
                     bool shown);

    const ScanSettings& settings_;
    FindSink& sink_;
    ChunkListener* listener_;
    bool quiet_;
    int64_t blockSize_;
    std::unique_ptr<uint8_t[]> buffers_[2];
    std::unique_ptr<BlockReader> reader_;
};

// The form in which a path is shown on the screen: CP437, its letters as they are, shortened at
// its front to at most width characters.
std::string ShownPath(const std::string& path, size_t width);

}  // namespace delvaro
