#include "scan/command_line.h"

#include <sstream>
#include <utility>

#include "scan/startup.h"
#include "scan/version.h"

namespace delvaro {

namespace {

CommandLine UsageError(std::string message) {
    CommandLine command;
    command.action = CommandLine::Action::UsageError;
    command.error = std::move(message);
    return command;
}

bool TakeTypes(const std::string& list, BatchChoices& choices) {
    std::string rest = list;
    choices.excludeTypes = !rest.empty() && rest.front() == '-';
    if (choices.excludeTypes) rest.erase(0, 1);
    choices.types.clear();
    std::stringstream items(rest);
    for (std::string item; std::getline(items, item, ',');) {
        while (!item.empty() && item.front() == ' ') item.erase(0, 1);
        while (!item.empty() && item.back() == ' ') item.pop_back();
        if (!item.empty() && item.front() == '.') item.erase(0, 1);
        if (!item.empty()) choices.types.push_back(item);
    }
    return !choices.types.empty();
}

}  // namespace

CommandLine ParseCommandLine(const std::vector<std::string>& arguments) {
    CommandLine command;
    bool list = false;
    bool save = false;
    bool outputGiven = false;
    size_t i = 0;
    for (; i < arguments.size(); ++i) {
        const std::string& a = arguments[i];
        if (a == "--") {
            ++i;
            break;
        }
        if (a.size() < 2 || a.front() != '-') break;
        // An option with a value takes the next word, or the part after "=".
        auto value = [&](const std::string& longName, std::string& out) {
            if (a.rfind(longName + "=", 0) == 0) {
                out = a.substr(longName.size() + 1);
                return true;
            }
            if (i + 1 >= arguments.size()) return false;
            out = arguments[++i];
            return true;
        };
        if (a == "-l" || a == "--list") {
            list = true;
        } else if (a == "-y" || a == "--yes") {
            save = true;
        } else if (a == "--json") {
            command.json = true;
        } else if (a == "-r" || a == "--recursive") {
            command.recursive = true;
        } else if (a == "-o" || a == "--output" || a.rfind("--output=", 0) == 0) {
            if (!value("--output", command.choices.outputDirectory) ||
                command.choices.outputDirectory.empty()) {
                return UsageError("-o needs a directory");
            }
            outputGiven = true;
        } else if (a == "-t" || a == "--types" || a.rfind("--types=", 0) == 0) {
            std::string types;
            if (!value("--types", types) || !TakeTypes(types, command.choices)) {
                return UsageError("-t needs a list of extensions, such as mod,s3m,xm");
            }
        } else if (a == "-h" || a == "--help") {
            command.action = CommandLine::Action::Help;
            return command;
        } else if (a == "--version") {
            command.action = CommandLine::Action::Version;
            return command;
        } else {
            return UsageError("unknown option " + a + " (\"--\" ends the options)");
        }
    }
    command.words.assign(arguments.begin() + static_cast<std::ptrdiff_t>(i), arguments.end());

    if (list && save) return UsageError("--list and --yes cannot be used together");
    const bool batch = list || save;
    if (!batch && (command.json || outputGiven || !command.choices.types.empty())) {
        return UsageError("--json, -o and -t need --list or --yes");
    }
    if (!batch) {
        // The scan screen takes up to three words and leaves the rest, as it always has.
        return command;
    }
    command.action = list ? CommandLine::Action::List : CommandLine::Action::Save;
    command.choices.save = save;
    if (command.words.empty()) return UsageError("no file mask given");
    if (command.words.size() > 3) {
        return UsageError("too many words after the mask; put a mask with * or ? in quotes, so "
                          "that the shell leaves it to delvar");
    }
    if (command.words.size() > 1) {
        const char mode = command.words[1].empty() ? '\0' : command.words[1].front();
        if (mode != 'X' && mode != 'x' && mode != '!' && mode != '#') {
            return UsageError("after the mask only X, !TEXT OFFSET or #BEGIN END may follow");
        }
    }
    return command;
}

std::string HelpText() {
    std::string text;
    text += std::string(ProgramVersion) + ": finds the files stored inside other files and copies them out.\n\n";
    text += "Usage: delvar [options] filename [X | !TEXT OFFSET | #BEGIN END]\n\n";
    text += "The file name may be a mask with * and ? (in quotes, so that the shell leaves it\n"
            "alone). Without --list or --yes the scan runs full-screen in an 80 x 25 colour\n"
            "terminal and asks \"Save it (Y/n/a)?\" for every find.\n\n";
    for (const std::string& line : ExtractedFormatLines()) text += line + "\n";
    text += "\nWords after the file name:\n"
            "  X                 Turn on 669, FLI, FLC searching\n"
            "  !TEXT OFFSET      Custom header search (1..255 chars): the file starts OFFSET\n"
            "                    bytes before TEXT\n"
            "  #BEGIN END        Partial copy mode: copy bytes BEGIN to END (or END for the\n"
            "                    end of the file)\n";
    text += "\nOptions (before the file name; -- ends them):\n"
            "  -l, --list        Report every find; write nothing\n"
            "  -y, --yes         Save every find under the automatic names (1.MOD, 2.S3M...);\n"
            "                    an existing file is never replaced: its number is skipped\n"
            "      --json        With -l or -y: one JSON object per find, one a line\n"
            "  -o, --output DIR  With -y: save into DIR (created if missing); default the\n"
            "                    current directory\n"
            "  -t, --types LIST  With -l or -y: only finds with these extensions (mod,s3m,xm);\n"
            "                    a list that starts with - names the ones to leave out (-bmp,pcx)\n"
            "  -r, --recursive   The mask applies in its directory and every directory below\n"
            "  -h, --help        This text\n"
            "      --version     The version\n";
    text += "\nWith -l or -y, progress goes to standard error when it is a terminal, and a\n"
            "summary ends the run there. Exit codes: 0 every matching file was scanned;\n"
            "1 a file could not be read or a find could not be saved; 2 a usage error, or\n"
            "the mask matches no file.\n";
    return text;
}

}  // namespace delvaro
