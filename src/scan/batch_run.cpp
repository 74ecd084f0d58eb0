#include "scan/batch_run.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <sstream>
#include <system_error>

#include "console/cp437.h"
#include "console/display.h"
#include "console/screen.h"
#include "platform/program_services.h"
#include "scan/scan_state.h"
#include "scan/startup.h"

namespace delvaro {

namespace {

constexpr const char* Version = "Delvaro 2.1";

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

// The grid without a screen: nothing is shown and no key is ever read. With showProgress, each
// showing writes the progress line of the current file to the error stream instead.
class BatchDisplay : public DisplayBackend {
public:
    BatchDisplay(std::ostream& err, bool showProgress) : err_(err), showProgress_(showProgress) {
        winsize size{};
        if (showProgress && ::ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 20) {
            width_ = size.ws_col - 1;
        }
    }

    void Present(bool force) override {
        if (!showProgress_) return;
        const auto now = std::chrono::steady_clock::now();
        if (!force && now - lastShown_ < std::chrono::milliseconds(100)) return;
        lastShown_ = now;
        const uint64_t size = static_cast<uint64_t>(std::max<int64_t>(FileSize(), 0));
        std::string line = std::to_string(scanState.bytesRead) + " of " + std::to_string(size) +
                           " bytes " + std::to_string(PercentOf(scanState.bytesRead, size)) + "%";
        std::string path = scanState.currentPath;
        const size_t room = width_ > line.size() + 2 ? width_ - line.size() - 2 : 0;
        if (path.size() > room) path = room > 3 ? "..." + path.substr(path.size() - (room - 3)) : "";
        err_ << "\r" << path << "  " << line << "\x1b[K" << std::flush;
        shown_ = true;
    }
    // Takes the progress line away before other output is written.
    void ClearProgress() {
        if (!shown_) return;
        err_ << "\r\x1b[K" << std::flush;
        shown_ = false;
    }
    int ReadKey() override { return KeyInterrupted; }
    bool EscapePressed() override { return false; }
    void SetCursor(bool, int, int) override {}
    void ShowExitFrame(int) override {}
    void Finish() override { ClearProgress(); }

private:
    std::ostream& err_;
    bool showProgress_;
    bool shown_ = false;
    size_t width_ = 79;
    std::chrono::steady_clock::time_point lastShown_{};
};

void AppendJsonString(std::string& out, const std::string& text) {
    static const char* hex = "0123456789abcdef";
    out += '"';
    for (size_t i = 0; i < text.size();) {
        const Utf8Sequence sequence = DecodeUtf8(std::string_view(text).substr(i));
        if (sequence.status != Utf8Status::Complete) {
            // A name that is not UTF-8 cannot stand in JSON as it is.
            out += "\xEF\xBF\xBD";
            i += sequence.length;
            continue;
        }
        const size_t length = sequence.length;
        const auto c = static_cast<unsigned char>(text[i]);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20 || c == 0x7F) {
            out += "\\u00";
            out += hex[c >> 4];
            out += hex[c & 15];
        } else {
            out.append(text, i, length);
        }
        i += length;
    }
    out += '"';
}

void AppendField(std::string& out, const char* name, const std::string& value) {
    out += ", \"";
    out += name;
    out += "\": ";
    AppendJsonString(out, value);
}

std::string LeftAligned(std::string text, size_t width) {
    if (text.size() < width) text.append(width - text.size(), ' ');
    return text;
}

bool PrepareOutputDirectory(const std::string& directory, std::ostream& err) {
    if (directory.empty()) return true;
    std::error_code error;
    std::filesystem::create_directories(directory, error);
    if (std::filesystem::is_directory(directory)) return true;
    err << "delvar: cannot create the output directory " << directory
        << (error ? ": " + error.message() : std::string()) << "\n";
    return false;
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
    text += std::string(Version) + ": finds the files stored inside other files and copies them out.\n\n";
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

std::string FindJson(const FindFacts& find) {
    std::string line = "{\"file\": ";
    AppendJsonString(line, find.file);
    line += ", \"offset\": " + std::to_string(find.offset);
    line += ", \"length\": " + std::to_string(find.length);
    AppendField(line, "format", find.format);
    AppendField(line, "ext", find.extension);
    AppendField(line, "detail", find.detail);
    if (!find.saved.empty()) AppendField(line, "saved", find.saved);
    line += "}";
    return line;
}

std::string FindText(const FindFacts& find) {
    std::string line = NumberText(find.offset, 12) + "  " + NumberText(find.length, 10) + "  " +
                       LeftAligned(find.extension, 4) + "  " + LeftAligned(find.format, 22) +
                       "  " + find.file;
    if (!find.detail.empty()) line += "  " + find.detail;
    if (!find.saved.empty()) line += "  -> " + find.saved;
    return line;
}

int RunBatch(const CommandLine& command, std::ostream& out, std::ostream& err, bool showProgress) {
    const auto began = std::chrono::steady_clock::now();
    if (command.choices.save && !PrepareOutputDirectory(command.choices.outputDirectory, err)) {
        return 1;
    }

    BatchDisplay display(err, showProgress);
    SetDisplay(&display);
    BatchConsole console(command.choices, [&](const FindFacts& find) {
        display.ClearProgress();
        out << (command.json ? FindJson(find) : FindText(find)) << "\n" << std::flush;
        if (!find.error.empty()) err << "delvar: " << find.file << ": " << find.error << "\n";
    });
    SetBatchConsole(&console);

    scanState = ScanState{};
    auto word = [&](size_t n) { return n < command.words.size() ? command.words[n] : std::string(); };
    scanState.fileMask = word(0) == "*" ? "*.*" : word(0);
    scanState.optionText1 = word(1);
    scanState.optionText2 = word(2);
    scanState.recursive = command.recursive;
    DrawScanScreen();

    ScanTotals totals;
    const ScanEnd end = ScanMatchingFiles(totals, [&](const std::string& path) {
        display.ClearProgress();
        err << "delvar: cannot read " << path << "\n";
    });
    display.ClearProgress();
    SetBatchConsole(nullptr);
    SetDisplay(nullptr);

    if (end == ScanEnd::NotFound) {
        err << "File not found\n";
        return 2;
    }
    if (end == ScanEnd::PartialCopy) {
        err << "delvar: the partial copy mode is not available in this version\n";
        return 2;
    }
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
    char time[32];
    std::snprintf(time, sizeof time, "%.1f s", seconds);
    err << "delvar: " << totals.scannedFiles << (totals.scannedFiles == 1 ? " file" : " files")
        << " scanned";
    if (totals.failedFiles > 0) err << " (" << totals.failedFiles << " could not be read)";
    err << ", " << totals.bytesRead << " bytes read, " << console.Finds()
        << (console.Finds() == 1 ? " find" : " finds") << ", " << console.Saved()
        << (console.Saved() == 1 ? " file" : " files") << " saved";
    if (console.FailedSaves() > 0) err << " (" << console.FailedSaves() << " not saved)";
    err << ", " << time << "\n";
    return totals.failedFiles > 0 || console.FailedSaves() > 0 ? 1 : 0;
}

int RunCommandLine(int argc, char** argv) {
    std::vector<std::string> arguments(argv + (argc > 0 ? 1 : 0), argv + argc);
    const CommandLine command = ParseCommandLine(arguments);
    switch (command.action) {
        case CommandLine::Action::Help:
            std::cout << HelpText();
            return 0;
        case CommandLine::Action::Version:
            std::cout << Version << "\n";
            return 0;
        case CommandLine::Action::UsageError:
            std::cerr << "delvar: " << command.error << "\nTry \"delvar --help\".\n";
            return 2;
        case CommandLine::Action::List:
        case CommandLine::Action::Save:
            EndOnBrokenPipe();
            return RunBatch(command, std::cout, std::cerr, ::isatty(STDERR_FILENO) == 1);
        case CommandLine::Action::Interactive:
            break;
    }
    SetParameters(command.words);
    scanState.recursive = command.recursive;
    return RunProgram();
}

}  // namespace delvaro
