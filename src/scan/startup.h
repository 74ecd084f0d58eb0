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

// What the command line or the prompt line asks for: a mask and the mode words, or several files,
// masks and directories (what a shell makes of an unquoted mask) scanned one after the other.
struct ScanWords {
    std::string fileMask;
    std::string optionText1;
    std::string optionText2;
    std::vector<std::string> moreMasks;  // the paths after the first, when no mode word follows it
};
// The mask and the two option words from the command line's parameters ("*" alone means "*.*");
// when the word after the mask is no mode word, every word is a path.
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
    Confidence minConfidence = Confidence::Low;
    bool verify = false;
    FormatSet formats = FormatSet::All();  // the types asked about
    // The message of a file that could not be scanned; none for the path alone.
    std::function<std::string(const std::string& path, ScanFailure why, int error)> failureText;
    // A mode given by -x, --custom or --copy, for every path; empty when the words give it.
    std::string optionText1;
    std::string optionText2;
};

// The whole interactive run over the words left by the command line; never returns once the
// screen is set up.
int RunProgram(const std::vector<std::string>& parameters, const InteractiveChoices& choices = {});

}  // namespace delvaro
