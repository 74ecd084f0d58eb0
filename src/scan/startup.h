// Start-up, the command line or the prompt line, the scan screen and the loop over the files.
#pragma once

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
// Counts the files of the mask and scans each; leaves the closing message to the caller. The
// number of files whose scan failed (not opened, or a read error) goes to failedFiles.
ScanEnd ScanMatchingFiles(int64_t& failedFiles);

// The whole interactive run; never returns once the screen is set up.
int RunProgram();

}  // namespace delvaro
