// Start-up, the command line or the prompt line, the scan screen and the loop over the files.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "extract/find_sink.h"
#include "scan/scan_file.h"
#include "scan/scan_state.h"

namespace delvaro {

// The words of a typed line: only the blank separates them.
std::vector<std::string> SplitPromptLine(const std::string& line);

// What the command line or the prompt line asks for: a mask and the mode its words give, or several
// files, masks and directories (what a shell makes of an unquoted mask) scanned one after the
// other.
struct ScanWords {
    std::string fileMask;
    ScanMode mode;
    std::vector<std::string> moreMasks;  // the paths after the first, when no mode word follows it
    std::string error;  // why the mode words make no mode; empty when they make one
};
// A directory stands for every file in it; "*" alone for "*.*".
std::string MaskOfPath(const std::string& path);
// The mask and the mode of the two words after it from the command line's parameters ("*" alone
// means "*.*"); when the word after the mask is no mode word, every word is a path.
ScanWords TakeCommandLine(const std::vector<std::string>& parameters);
// Draws the usage screen, reads the prompt line and takes its words; none when it held none.
std::optional<ScanWords> ShowUsageAndPrompt();
void DrawScanScreen();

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
class ScanAhead;
struct ScanRequest {
    std::string fileMask;
    int64_t filesAfter = 0;  // the files of the paths still to come, for "Files to be scanned"
    ScanSettings settings;
    FindSink* sink = nullptr;
    ScanFailureHandler onFailure;      // none: failures are only counted
    ChunkListener* listener = nullptr;
    // Scans the files in other threads before their turns; none: each at its turn.
    ScanAhead* ahead = nullptr;
    // A scanner made with this request's settings, sink and listener, kept across calls so that
    // a run over many paths makes its buffers once; none: each call makes its own.
    FileScanner* scanner = nullptr;
};
// Lists the files of the mask and scans each once; leaves the closing message to the caller. A
// mask whose every match vanished before its turn still counts as Completed.
ScanEnd ScanMatchingFiles(const ScanRequest& request, ScanTotals& totals);

// The list of extractable formats, as the usage screen shows it: the first line with its
// "Extracts: " lead, the others indented below it.
const std::vector<std::string>& ExtractedFormatLines();

// What the command line's options ask of the full-screen run.
struct InteractiveChoices {
    bool recursive = false;
    FindFilter filter;  // the types and the least confidence of the finds asked about
    bool verify = false;
    // The message of a file that could not be scanned; none for the path alone.
    std::function<std::string(const std::string& path, ScanFailure why, int error)> failureText;
    ScanMode mode;  // for every path
};

// The whole interactive run over the paths the command line gave, in its mode; with none, over
// the mask and the mode typed on the prompt line. Never returns once the screen is set up.
int RunProgram(const std::vector<std::string>& paths, const InteractiveChoices& choices);

}  // namespace delvaro
