// The loop over the files of a mask: the listing, the scan of each file at its turn and what the
// run is told of those that could not be scanned. It draws nothing: its observer does.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "extract/find_sink.h"
#include "platform/file_services.h"
#include "scan/scan_file.h"
#include "scan/scan_state.h"

namespace delvaro {

// A directory stands for every file in it; "*" alone for "*.*".
std::string MaskOfPath(const std::string& path);

// Interrupted: Esc or a signal asked the program to end; the caller ends it.
enum class ScanEnd { Completed, NotFound, PartialCopy, Interrupted };
struct ScanTotals {
    int64_t listedFiles = 0;   // the mask's matches
    bool matched = false;      // one of them was there at its turn
    int64_t scannedFiles = 0;  // read to their end
    int64_t failedFiles = 0;   // gone, not opened, or a read failed before the end
    int64_t unreadableDirectories = 0;  // below the mask's own, with -r
    uint64_t bytesRead = 0;
};
enum class ScanFailure { Unreadable, Vanished, UnreadableDirectory, NotAFile };
// Told the path of every file whose scan failed, and of every directory that could not be listed.
// error: the system's errno of an unreadable file or directory, 0 where there is none; for
// NotAFile, the kind of file (the S_IF bits of its mode).
using ScanFailureHandler =
    std::function<void(const std::string& path, ScanFailure why, int error)>;
// Why a file or a directory could not be scanned, as the runs tell it ("delvar: " before it).
std::string FailureText(const std::string& path, ScanFailure why, int error);
class ScanAhead;
// A mask's listing made before its loop: FindFirstFile's record and result.
struct MaskListing {
    FindRecord record;
    int result = FindPathNotFound;
};
struct ScanRequest {
    std::string fileMask;
    int64_t filesAfter = 0;  // the files of the paths still to come, for "Files to be scanned"
    ScanSettings settings;
    FindSink* sink = nullptr;
    ScanFailureHandler onFailure;      // none: failures are only counted
    // Follows the scans and the loop (none: nobody does); asked whether to stop (none: only a
    // signal stops the scans).
    ScanObserver* observer = nullptr;
    StopCheck* stop = nullptr;
    // Scans the files in other threads before their turns; none: each at its turn.
    ScanAhead* ahead = nullptr;
    // A scanner made with this request's settings, sink, observer and token, kept across calls
    // so that a run over many paths makes its buffers once; none: each call makes its own.
    FileScanner* scanner = nullptr;
    // The mask's listing, made already (the loop takes it over); none: the loop lists the mask.
    MaskListing* listing = nullptr;
};
// Lists the files of the mask and scans each once; leaves the closing message to the caller. A
// mask whose every match vanished before its turn still counts as Completed.
ScanEnd ScanMatchingFiles(const ScanRequest& request, ScanTotals& totals);

}  // namespace delvaro
