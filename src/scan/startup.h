// Start-up, the command line or the prompt line, the scan screen and the loop over the files.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace delvaro {

// The words of a typed line: only the blank separates them.
std::vector<std::string> SplitPromptLine(const std::string& line);
// fileMask and the two option words from the command line's parameters ("*" alone means "*.*").
void TakeCommandLine();
// Draws the usage screen, reads the prompt line and takes its words. False when the line held none.
bool ShowUsageAndPrompt();
void DrawScanScreen();

enum class ScanEnd { Completed, NotFound, PartialCopy };
struct ScanTotals {
    int64_t scannedFiles = 0;  // read to their end
    int64_t failedFiles = 0;   // gone, not opened, or a read failed before the end
    int64_t unreadableDirectories = 0;  // below the mask's own, with -r
    uint64_t bytesRead = 0;
};
enum class ScanFailure { Unreadable, Vanished, UnreadableDirectory };
// Told the path of every file whose scan failed, and of every directory that could not be listed.
using ScanFailureHandler = std::function<void(const std::string& path, ScanFailure why)>;
// Lists the files of the mask and scans each once; leaves the closing message to the caller. A
// mask whose every match vanished before its turn still counts as Completed.
ScanEnd ScanMatchingFiles(ScanTotals& totals, const ScanFailureHandler& onFailure = {});

// The list of extractable formats, as the usage screen shows it: the first line with its
// "Extracts: " lead, the others indented below it.
const std::vector<std::string>& ExtractedFormatLines();

// The whole interactive run; never returns once the screen is set up.
int RunProgram();

}  // namespace delvaro
