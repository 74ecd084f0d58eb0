// Start-up: the command line or the prompt line, the usage screen, the scan screen and the
// interactive run over the files.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "extract/find_sink.h"
#include "scan/file_loop.h"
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
// The mask and the mode of the two words after it from the command line's parameters ("*" alone
// means "*.*"); when the word after the mask is no mode word, every word is a path.
ScanWords TakeCommandLine(const std::vector<std::string>& parameters);
// Draws the usage screen, reads the prompt line and takes its words; none when it held none.
std::optional<ScanWords> ShowUsageAndPrompt();
void DrawScanScreen();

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
    int unpackDepth = 3;  // how deep compressed data is scanned, and its caps
    int64_t maxUnpacked = UnpackLimits::DefaultMaxUnpacked;
    int64_t maxRatio = UnpackLimits::DefaultMaxRatio;
};

// The whole interactive run over the paths the command line gave, in its mode; with none, over
// the mask and the mode typed on the prompt line. Never returns once the screen is set up.
int RunProgram(const std::vector<std::string>& paths, const InteractiveChoices& choices);

}  // namespace delvaro
