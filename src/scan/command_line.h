// The command line's options: the interactive run of the scan screen, or a run without a screen
// that lists or saves every find for scripts and pipelines.
#pragma once

#include <string>
#include <vector>

#include "extract/batch_console.h"

namespace delvaro {

struct CommandLine {
    enum class Action { Interactive, List, Save, Help, Version, ListTypes, UsageError };
    Action action = Action::Interactive;
    bool json = false;
    bool recursive = false;
    BatchChoices choices;            // output directory, types, names and the least confidence
    // The least confidence of a find that is asked about, in the full-screen run: every find
    // unless the command line says otherwise.
    Confidence interactiveMinimum = Confidence::Low;
    // Interactive: the mask and the option words, as the scan screen takes them (or the paths,
    // when -x, --custom or --copy gives the mode in optionText1 and optionText2).
    std::vector<std::string> words;
    // List and Save: the files, masks and directories, each scanned in turn with one mode.
    std::vector<std::string> paths;
    std::string optionText1;  // the mode, as the mode words give it: X, !TEXT or #BEGIN
    std::string optionText2;  // the custom search's offset or the copy's end
    std::string error;        // for UsageError

    // List and Save: the window of each file that is scanned (--offset, --length; a negative
    // length for the rest of the file), offsets in hexadecimal in the text lines (--hex), and
    // the audit file (--log) with the arguments it records.
    int64_t windowStart = 0;
    int64_t windowLength = -1;
    bool hexOffsets = false;
    std::string logFile;
    std::vector<std::string> arguments;
    // List and Save: how many files are scanned at once; 0 for one per processor core.
    int jobs = 0;
};

// Options may stand before, between and after the paths, and short ones may be combined (-lr,
// -tmod); "--" ends the options.
CommandLine ParseCommandLine(const std::vector<std::string>& arguments);

// The text of --help.
std::string HelpText();
// The text of --list-types: one line a format with its extension, label and search.
std::string FormatTypesText();

}  // namespace delvaro
