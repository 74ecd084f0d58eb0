// The command line's options: the interactive run of the scan screen, or a run without a screen
// that lists or saves every find for scripts and pipelines.
#pragma once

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

}  // namespace delvaro
