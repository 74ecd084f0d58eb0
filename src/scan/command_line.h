// The command line's options: the interactive run of the scan screen, or a run without a screen
// that lists or saves every find for scripts and pipelines.
#pragma once

#include <string>
#include <vector>

#include "extract/batch_console.h"
#include "extract/find_filter.h"
#include "scan/scan_state.h"

namespace delvaro {

struct CommandLine {
    enum class Action { Interactive, List, Save, Help, Version, ListTypes, UsageError };
    Action action = Action::Interactive;
    bool json = false;
    bool recursive = false;
    BatchChoices choices;  // output directory, names, limits and verification
    // The types, the least confidence (in the full-screen run every find unless the command line
    // says otherwise) and, for List and Save, the window (--offset, --length).
    FindFilter filter;
    // From the words after the mask or from -x, --custom or --copy; it holds for every path.
    ScanMode mode;
    // The files, masks and directories, each scanned in turn; the full-screen run asks for a
    // mask on its prompt line when there are none.
    std::vector<std::string> paths;
    std::string error;  // for UsageError

    // List and Save: offsets in hexadecimal in the text lines (--hex), and the audit file (--log)
    // with the arguments it records.
    bool hexOffsets = false;
    std::string logFile;
    std::vector<std::string> arguments;
    // List and Save: how many files are scanned at once; 0 for one per processor core.
    int jobs = 0;
    // How deep compressed data is scanned, and the caps on what it may unpack.
    int unpackDepth = 3;
    int64_t maxUnpacked = UnpackLimits::DefaultMaxUnpacked;
    int64_t maxRatio = UnpackLimits::DefaultMaxRatio;
};

// Options may stand before, between and after the paths, and short ones may be combined (-lr,
// -tmod); "--" ends the options.
CommandLine ParseCommandLine(const std::vector<std::string>& arguments);

// The text of --help.
std::string HelpText();
// The text of --list-types: one line a format with its extension, label and search.
std::string FormatTypesText();

}  // namespace delvaro
