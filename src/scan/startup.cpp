#include "scan/startup.h"

#include <algorithm>
#include <cctype>
#include <cstdio>

#include "console/display.h"
#include "console/display_setup.h"
#include "console/keyboard.h"
#include "console/screen.h"
#include "console/terminal_display.h"
#include "detect/formats.h"
#include "extract/interactive_sink.h"
#include "platform/cp437.h"
#include "platform/file_services.h"
#include "platform/program_services.h"
#include "scan/mode_words.h"
#include "scan/scan_screen.h"
#include "scan/version.h"

namespace delvaro {

namespace {

void WriteTitleRow() {
    WriteAt(std::string(ScreenColumns, ' '), 1, 1, 79);
    WriteAt(ProgramVersion, 2, 1, 79);
}

ScanWords TakeWords(const std::vector<std::string>& words) {
    auto word = [&](size_t i) { return i < words.size() ? words[i] : std::string(); };
    // A word after the mask that is no mode word (it names a file, or begins otherwise) is the
    // next path: GAME.DAT JUMP.DAT SFX.CAT scans all three.
    if (words.size() >= 2 && !IsModeWord(words[1])) {
        return ScanWords{words[0], {}, std::vector<std::string>(words.begin() + 1, words.end()), ""};
    }
    ParsedMode parsed = ParseModeWords(word(1), word(2));
    return ScanWords{word(0), std::move(parsed.mode), {}, std::move(parsed.error)};
}

// The files a path stands for, counted as its scan will list them.
int64_t FilesOf(const std::string& mask, bool recursive) {
    FindRecord record;
    FindFirstFile(mask, record, recursive);
    return static_cast<int64_t>(record.matches.size());
}

void DrawIdleProgressRow(int row) {
    WriteAt(" Processing:           bytes of           bytes", 1, row, AttrMessage);
    WriteAt(std::string(25, static_cast<char>(CharEmptyBar)), 50, row, AttrClearedRow);
    WriteAt("%", 79, row, AttrBar);
}

}  // namespace

std::vector<std::string> SplitPromptLine(const std::string& line) {
    std::vector<std::string> words;
    size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && line[i] == ' ') ++i;
        const size_t begin = i;
        while (i < line.size() && line[i] != ' ') ++i;
        if (i > begin) words.push_back(line.substr(begin, i - begin));
    }
    return words;
}

ScanWords TakeCommandLine(const std::vector<std::string>& parameters) {
    ScanWords words = TakeWords(parameters);
    if (words.fileMask == "*") words.fileMask = "*.*";
    return words;
}

const std::vector<std::string>& ExtractedFormatLines() {
    // One group of lines a kind of format, packed data beside the songs, compressed data on the
    // row below the animations that the screen left blank; a line ends where the next type would
    // take it past 61 characters.
    static const std::vector<std::string> lines = [] {
        const std::vector<std::vector<FormatFamily>> groups = {
            {FormatFamily::Module},
            {FormatFamily::Song, FormatFamily::PackedData},
            {FormatFamily::Sound},
            {FormatFamily::Picture},
            {FormatFamily::Animation},
            {FormatFamily::Compressed},
        };
        constexpr size_t Width = 61;
        std::vector<std::string> made;
        for (const std::vector<FormatFamily>& group : groups) {
            std::string line = made.empty() ? "Extracts:" : std::string(9, ' ');
            bool first = true;
            std::string_view previous;
            // The group's families in its order, each family's rows in the table's.
            for (const FormatFamily family : group) {
                for (const FormatRow& row : FormatTable) {
                    if (row.family != family) continue;
                    if (row.type == previous) continue;  // two kinds of one type are listed once
                    previous = row.type;
                    if (!first && line.size() + 2 + row.type.size() > Width) {
                        made.push_back(line);
                        line = std::string(9, ' ');
                        first = true;
                    }
                    line += (first ? " " : ", ") + std::string(row.type);
                    first = false;
                }
            }
            made.push_back(line);
        }
        return made;
    }();
    return lines;
}

std::optional<ScanWords> ShowUsageAndPrompt() {
    WriteTitleRow();
    for (int row = 2; row <= ScreenRows; ++row) {
        WriteAt(std::string(ScreenColumns, ' '), 1, row, AttrClearedRow);
    }
    struct Line {
        int row, column;
        uint8_t attribute;
        const char* text;
    };
    static constexpr Line lines[] = {
        {3, 2, 126, "Usage: DELVAR filename <options>"},
        {15, 2, 124, "Wildcards allowed!"},
        {17, 3, 120, "Options: X                Turn on 669, FLI, FLC searching"},
        {18, 12, 120, "!<ABCD> <offset> Custom header search (1..255 chars!)"},
        {19, 12, 120, "#<begin> <end>   Partial copy mode"},
        {21, 2, 127, "See DOCs for details"},
    };
    for (const Line& line : lines) WriteAt(line.text, line.column, line.row, line.attribute);
    int row = 6;
    for (const std::string& formats : ExtractedFormatLines()) {
        WriteAt(row == 6 ? formats : formats.substr(10), row == 6 ? 2 : 12, row, 121);
        ++row;
    }
    DrawRule(23, 125);
    DrawRule(25, 117);

    // Mode words that break the rules are said so on the row above the rule, and the line is
    // asked again (an empty line ends the program, as at first).
    for (;;) {
        // Esc ends the line as Enter does: what was typed is taken.
        const std::string typed = EditLine(2, 24, 7, 7, "", ">DELVAR ", 70).text;
        const std::vector<std::string> words = SplitPromptLine(typed);
        if (words.empty()) return {};
        const ScanWords taken = TakeWords(words);
        WriteAt(std::string(ScreenColumns - 2, ' '), 2, 22, 124);
        if (taken.error.empty()) return taken;
        std::string shown = Utf8ToCp437(taken.error);
        shown[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(shown[0])));
        WriteAt(shown.substr(0, ScreenColumns - 2), 2, 22, 124);
    }
}

void DrawScanScreen() {
    WriteTitleRow();
    for (int row = 2; row <= 24; ++row) {
        WriteAt(std::string(ScreenColumns, ' '), 1, row, AttrMessage);
    }
    WriteAt(std::string(ScreenColumns, ' '), 1, 25, 30);
    WriteAt("The easy way to extract music and graphics", 19, 25, 30);
    DrawIdleProgressRow(ReadProgressRow);
    DrawIdleProgressRow(SaveProgressRow);
    DrawRule(13, 125);
    DrawRule(15, 117);
}

namespace {

// Sets the terminal up for the full screen; false, with the reason told, where it cannot be.
bool StartScreen() {
    const TerminalStatus status = InspectTerminal();
    DisplayBackend* terminal =
        status.check == TerminalCheck::Usable ? StartTerminalDisplay() : nullptr;
    if (terminal == nullptr) {
        std::fputs("This program requires a VGA-compatible video-board\n", stdout);
        std::fflush(stdout);
        switch (status.check) {
            case TerminalCheck::NoTerminal:
                std::fputs("delvar: an 80 x 24 colour terminal is needed (without one: --list or "
                           "--yes, see --help)\n",
                           stderr);
                break;
            case TerminalCheck::TooSmall:
                std::fprintf(stderr, "delvar: the terminal is %d x %d; make the terminal at least 80 x 24\n",
                             status.width, status.height);
                break;
            case TerminalCheck::LacksCapabilities:
            case TerminalCheck::Usable:  // the screen could not be set up all the same
                std::fprintf(stderr, "delvar: the terminal type \"%s\" lacks colours or cursor movement\n",
                             status.type.c_str());
                break;
        }
        return false;
    }
    SetDisplay(terminal);
    SetTextMode();
    LoadScreenFont();
    HideCursor();
    return true;
}

// A file that could not be scanned, told on the message row until a key is pressed.
void ShowFailure(const std::string& message) {
    std::string text = Utf8ToCp437(message);
    // A sentence begins with a capital; a file's name stays as it is.
    if (text.starts_with("cannot ")) text[0] = 'C';
    const std::string tail = "; press a key";
    if (text.size() + tail.size() > ScreenColumns - 2) {
        text = text.substr(0, ScreenColumns - 5 - tail.size()) + "...";
    }
    ClearMessageRow();
    WriteAt(text + tail, 2, MessageRow, AttrMessage);
    WaitKey();
}

// The closing message and the key that ends the run; never returns.
[[noreturn]] void EndRun(ScanEnd end, const ScanWords& words, const std::vector<std::string>& masks,
                         const InteractiveSink& sink) {
    switch (end) {
        case ScanEnd::PartialCopy:
            WaitKey();
            break;
        case ScanEnd::NotFound: {
            // A folder is there: what it lacks is a file to scan.
            const bool folder = masks.size() == 1 && masks[0] != MaskOfPath("*") &&
                                masks[0] != words.fileMask;
            WriteAt(folder ? "No file to scan in " + ShownPath(words.fileMask, 50)
                           : std::string("File not found"),
                    2, MessageRow, AttrMessage);
            ReadKey();
            break;
        }
        case ScanEnd::Completed:
            ClearMessageRow();
            WriteAt(CompletedText(sink), 2, MessageRow, AttrMessage);
            WaitKey();
            break;
        case ScanEnd::Interrupted:
            ShutdownAndExit(PendingSignal() != 0 ? RunEnd::Signal : RunEnd::Esc);
    }
    ShutdownAndExit(RunEnd::Completed);
}

}  // namespace

int RunProgram(const std::vector<std::string>& paths, const InteractiveChoices& choices) {
    const bool recursive = choices.recursive;
    // A run that could not start ends with 1, so that scripts and shells see the failure.
    if (!IsSystemVersionSupported() || !StartScreen()) return 1;

    ScanWords words;
    if (paths.empty()) {
        const std::optional<ScanWords> typed = ShowUsageAndPrompt();
        if (!typed) ShutdownAndExit(RunEnd::NothingTyped);
        words = *typed;
    } else {
        words = TakeCommandLine({paths.front()});
        words.mode = choices.mode;
        words.moreMasks.assign(paths.begin() + 1, paths.end());
    }
    DrawScanScreen();

    InteractiveSink sink(choices.filter);
    sink.verify = choices.verify;
    ScanRequest request;
    request.settings.mode = words.mode;
    request.settings.recursive = recursive;
    request.settings.Filter(choices.filter);
    request.settings.unpackDepth = choices.unpackDepth;
    request.settings.maxUnpacked = choices.maxUnpacked;
    request.settings.maxRatio = choices.maxRatio;
    request.sink = &sink;
    ScanScreen screen(request.settings);
    EscapeStop escape;
    request.observer = &screen;
    request.stop = &escape;
    // Several paths are scanned one after the other, "Files to be scanned" counting them all;
    // the run is not found only when none of them matched anything.
    // A directory stands for its files, as in a batch run; a failure is told with its reason.
    std::vector<std::string> masks = {MaskOfPath(words.fileMask)};
    for (const std::string& path : words.moreMasks) masks.push_back(MaskOfPath(path));
    request.onFailure = [&](const std::string& path, ScanFailure why, int error) {
        ShowFailure(choices.failureText ? choices.failureText(path, why, error)
                                        : "cannot read " + path);
    };
    std::vector<int64_t> counts;
    for (const std::string& mask : masks) {
        counts.push_back(masks.size() > 1 ? FilesOf(mask, recursive) : 0);
    }
    ScanEnd end = ScanEnd::NotFound;
    for (size_t i = 0; i < masks.size(); ++i) {
        request.fileMask = masks[i];
        request.filesAfter = 0;
        for (size_t k = i + 1; k < counts.size(); ++k) request.filesAfter += counts[k];
        ScanTotals totals;
        const ScanEnd these = ScanMatchingFiles(request, totals);
        if (these == ScanEnd::Interrupted || these == ScanEnd::PartialCopy) {
            end = these;
            break;
        }
        if (these == ScanEnd::Completed) end = ScanEnd::Completed;
    }
    EndRun(end, words, masks, sink);
}

}  // namespace delvaro
