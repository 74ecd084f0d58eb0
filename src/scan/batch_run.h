// The command line as a whole: the interactive run of the scan screen, or a run without a screen
// that lists or saves every find for scripts and pipelines.
#pragma once

#include <iosfwd>
#include <string>
#include <vector>

#include "extract/batch_console.h"

namespace delvaro {

struct CommandLine {
    enum class Action { Interactive, List, Save, Help, Version, UsageError };
    Action action = Action::Interactive;
    bool json = false;
    bool recursive = false;
    BatchChoices choices;            // output directory and types
    std::vector<std::string> words;  // the mask and the option words, as the scan takes them
    std::string error;               // for UsageError
};

// Options are taken only before the mask; "--" ends them.
CommandLine ParseCommandLine(const std::vector<std::string>& arguments);

// The text of --help.
std::string HelpText();

// One find as a line of JSON, or as an aligned line of text.
std::string FindJson(const FindFacts& find);
std::string FindText(const FindFacts& find);

// Scans every file of the mask with the answers given by the command line. Finds go to out, one
// a line; messages and the summary to err, the progress line too when showProgress is set.
// Returns the exit code: 0 when every file was scanned, 1 when a file could not be read or a find
// not saved, 2 when no file matches.
int RunBatch(const CommandLine& command, std::ostream& out, std::ostream& err, bool showProgress);

// The program's entry after the signal set-up.
int RunCommandLine(int argc, char** argv);

}  // namespace delvaro
