#include "scan/startup.h"

#include "scan/scan_ahead.h"

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <system_error>

#include "platform/cp437.h"
#include "console/display.h"
#include "console/display_setup.h"
#include "console/keyboard.h"
#include "console/screen.h"
#include "console/terminal_display.h"
#include "detect/formats.h"
#include "extract/interactive_sink.h"
#include "platform/file_services.h"
#include "platform/program_services.h"
#include "scan/custom_search.h"
#include "scan/mode_words.h"
#include "scan/scan_file.h"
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
        return ScanWords{words[0], "", "", std::vector<std::string>(words.begin() + 1, words.end())};
    }
    return ScanWords{word(0), word(1), word(2), {}};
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

std::string MaskOfPath(const std::string& path) {
    if (path == "*") return "*.*";
    std::error_code error;
    if (path.empty() || !std::filesystem::is_directory(path, error)) return path;
    return path + (path.back() == '/' ? "" : "/") + "*.*";
}

const std::vector<std::string>& ExtractedFormatLines() {
    // One group of lines a kind of format, packed data beside the songs; a line ends where the
    // next type would take it past 61 characters.
    static const std::vector<std::string> lines = [] {
        const std::vector<std::vector<FormatFamily>> groups = {
            {FormatFamily::Module},
            {FormatFamily::Song, FormatFamily::PackedData},
            {FormatFamily::Sound},
            {FormatFamily::Picture},
            {FormatFamily::Animation},
        };
        constexpr size_t Width = 61;
        std::vector<std::string> made;
        for (const std::vector<FormatFamily>& group : groups) {
            std::string line = made.empty() ? "Extracts:" : std::string(9, ' ');
            bool first = true;
            std::string_view previous;
            for (const FormatRow& row : FormatTable) {
                if (std::find(group.begin(), group.end(), row.family) == group.end()) continue;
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
        const std::string error = IsModeWord(taken.optionText1)
                                      ? ModeWordsError(taken.optionText1, taken.optionText2)
                                      : std::string();
        WriteAt(std::string(ScreenColumns - 2, ' '), 2, 22, 124);
        if (error.empty()) return taken;
        std::string shown = Utf8ToCp437(error);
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

// The request's scanner, kept across its calls, or one made for this call.
FileScanner& ScannerOf(const ScanRequest& request, std::optional<FileScanner>& own) {
    if (request.scanner != nullptr) return *request.scanner;
    return own.emplace(request.settings, *request.sink, request.listener);
}

}  // namespace

ScanEnd ScanMatchingFiles(const ScanRequest& request, ScanTotals& totals) {
    totals = ScanTotals{};
    const ScanSettings& settings = request.settings;
    // One listing serves the count and the loop, so that a folder that changes meanwhile can
    // neither make a file be scanned twice nor leave the count behind the loop.
    FindRecord record;
    int findResult =
        FindFirstFile(request.fileMask, record, settings.recursive, settings.skipDirectory);
    totals.listedFiles = static_cast<int64_t>(record.matches.size());
    totals.matched = findResult == 0;
    const std::string maskDir = SplitPath(request.fileMask).directory;
    auto tell = [&](const std::string& path, ScanFailure why, int error = 0) {
        if (request.onFailure) request.onFailure(path, why, error);
    };

    // A block device (a disk, a loop device over an image) named as the path is taken as a file
    // of the size the device gives; the listing holds regular files only.
    struct stat info {};
    const bool blockDevice = findResult != 0 &&
                             request.fileMask.find_first_of("*?") == std::string::npos &&
                             ::stat(request.fileMask.c_str(), &info) == 0 && S_ISBLK(info.st_mode);
    if (ModeOf(settings) == ScanMode::PartialCopy) {
        WriteAt("Partial copy mode", 2, 19, AttrDetail);
        const std::string name = blockDevice ? request.fileMask : record.name;
        // The name as the scan screen shows names, so that UTF-8 is no mojibake.
        WriteAt("Copying from: " + ShownPath(name, ScreenColumns - 15), 2, 21, AttrDetail);
        // No scan: the range of the first matching file is copied, when there is one.
        if (findResult == 0 || blockDevice) {
            totals.matched = true;
            const std::string path = blockDevice ? name : maskDir + name;
            const ScannedFile file{path, OpenRead(path),
                                   blockDevice ? BlockDeviceSize(path) : record.size};
            if (file.handle != 0) {
                PartialCopy(settings, file, *request.sink);
                CloseFile(file.handle);
                if (PendingSignal() != 0) return ScanEnd::Interrupted;
            } else {
                ++totals.failedFiles;
                tell(file.path, ScanFailure::Unreadable, errno);
            }
        }
        return ScanEnd::PartialCopy;
    }
    for (const FindRecord::UnreadableDirectory& directory : record.unreadableDirectories) {
        ++totals.unreadableDirectories;
        std::string path = maskDir + directory.path;
        if (path.size() > 1 && path.back() == '/') path.pop_back();
        tell(path.empty() ? std::string(".") : path, ScanFailure::UnreadableDirectory,
             directory.error);
    }
    // Matches gone before their turn are told, not scanned.
    auto tellVanished = [&] {
        for (const std::string& name : record.vanished) {
            ++totals.failedFiles;
            tell(maskDir + name, ScanFailure::Vanished);
        }
    };
    tellVanished();
    std::optional<FileScanner> own;
    // Counts a file's scan in the totals; true where Esc or a signal ended the run.
    auto counted = [&](const FileScanResult& scanned, const std::string& path) {
        totals.bytesRead += scanned.bytesRead;
        if (scanned.interrupted || PendingSignal() != 0) return true;
        if (scanned.complete) {
            ++totals.scannedFiles;
        } else {
            ++totals.failedFiles;
            tell(path, ScanFailure::Unreadable, scanned.error);
        }
        return false;
    };
    if (findResult != 0) {
        // A name that is there but is no file (a FIFO, a device, a socket) is told as what it is;
        // a block device is scanned as a file of its size.
        if (blockDevice) {
            totals.matched = true;
            const int64_t size = BlockDeviceSize(request.fileMask);
            if (size < 0) {
                ++totals.failedFiles;
                tell(request.fileMask, ScanFailure::Unreadable, errno);
                return ScanEnd::Completed;
            }
            const FileScanResult scanned = ScannerOf(request, own).ScanFile(
                FileToScan{request.fileMask, size, request.filesAfter});
            return counted(scanned, request.fileMask) ? ScanEnd::Interrupted : ScanEnd::Completed;
        }
        if (request.fileMask.find_first_of("*?") == std::string::npos &&
            ::stat(request.fileMask.c_str(), &info) == 0 && !S_ISREG(info.st_mode) &&
            !S_ISDIR(info.st_mode)) {
            ++totals.failedFiles;
            tell(request.fileMask, ScanFailure::NotAFile, static_cast<int>(info.st_mode & S_IFMT));
        }
        return totals.failedFiles > 0 || totals.unreadableDirectories > 0 ? ScanEnd::Completed
                                                                           : ScanEnd::NotFound;
    }

    FileScanner& scanner = ScannerOf(request, own);
    while (findResult == 0) {
        const FileToScan target{maskDir + record.name, record.size,
                                totals.listedFiles - static_cast<int64_t>(record.nextIndex) +
                                    request.filesAfter};
        const FileScanResult scanned = request.ahead != nullptr
                                           ? request.ahead->ScanFile(target, *request.sink, scanner)
                                           : scanner.ScanFile(target);
        if (counted(scanned, target.path)) return ScanEnd::Interrupted;
        findResult = FindNextFile(record);
        tellVanished();
        WriteAt(std::string(25, static_cast<char>(CharEmptyBar)), 50, ReadProgressRow,
                AttrClearedRow);
    }
    return ScanEnd::Completed;
}

int RunProgram(const std::vector<std::string>& parameters, const InteractiveChoices& choices) {
    const bool recursive = choices.recursive;
    // A run that could not start ends with 1, so that scripts and shells see the failure.
    if (!IsSystemVersionSupported()) return 1;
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
        return 1;
    }
    SetDisplay(terminal);
    SetTextMode();
    LoadScreenFont();
    HideCursor();

    ScanWords words;
    if (parameters.empty()) {
        const std::optional<ScanWords> typed = ShowUsageAndPrompt();
        if (!typed) ShutdownAndExit(RunEnd::NothingTyped);
        words = *typed;
    } else if (!choices.optionText1.empty()) {
        words = TakeCommandLine({parameters.front()});
        words.optionText1 = choices.optionText1;
        words.optionText2 = choices.optionText2;
        words.moreMasks.assign(parameters.begin() + 1, parameters.end());
    } else {
        words = TakeCommandLine(parameters);
    }
    DrawScanScreen();

    InteractiveSink sink;
    sink.minConfidence = choices.minConfidence;
    sink.verify = choices.verify;
    sink.formats = choices.formats;
    ScanRequest request;
    request.settings.optionText1 = words.optionText1;
    request.settings.optionText2 = words.optionText2;
    request.settings.recursive = recursive;
    request.settings.formats = choices.formats;
    request.sink = &sink;
    // Several paths are scanned one after the other, "Files to be scanned" counting them all;
    // the run is not found only when none of them matched anything.
    // A directory stands for its files, as in a batch run; a failure is told with its reason.
    std::vector<std::string> masks = {MaskOfPath(words.fileMask)};
    for (const std::string& path : words.moreMasks) masks.push_back(MaskOfPath(path));
    request.onFailure = [&](const std::string& path, ScanFailure why, int error) {
        std::string text = Utf8ToCp437(choices.failureText ? choices.failureText(path, why, error)
                                                           : "cannot read " + path);
        // A sentence begins with a capital; a file's name stays as it is.
        if (text.starts_with("cannot ")) text[0] = 'C';
        const std::string tail = "; press a key";
        if (text.size() + tail.size() > ScreenColumns - 2) {
            text = text.substr(0, ScreenColumns - 5 - tail.size()) + "...";
        }
        ClearMessageRow();
        WriteAt(text + tail, 2, MessageRow, AttrMessage);
        WaitKey();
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

}  // namespace delvaro
