#include "extract/batch_console.h"

#include <sys/stat.h>

#include <algorithm>
#include <utility>

#include "console/cp437.h"
#include "console/keyboard.h"
#include "console/screen.h"
#include "extract/save_extract.h"
#include "platform/file_services.h"
#include "scan/scan_state.h"

namespace delvaro {

namespace {

BatchConsole* activeConsole = nullptr;

std::string UpperCased(std::string text) {
    UpperCase(text);
    return text;
}

// Anything at all under the name (a directory, a dangling link) passes the number over.
bool NameTaken(const std::string& path) {
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0;
}

std::string OutputPath(const std::string& directory, const std::string& name) {
    if (directory.empty() || directory == ".") return name;
    return directory.back() == '/' ? directory + name : directory + "/" + name;
}

}  // namespace

BatchConsole* ActiveBatchConsole() { return activeConsole; }
void SetBatchConsole(BatchConsole* console) { activeConsole = console; }

std::string DetailLineText() {
    std::string line = RowText(DetailLine).substr(1);
    std::replace(line.begin(), line.end(), '\0', ' ');
    line.erase(line.find_last_not_of(' ') + 1);
    return Cp437ToUtf8(line);
}

BatchConsole::BatchConsole(BatchChoices choices, FindHandler onFind)
    : choices_(std::move(choices)), onFind_(std::move(onFind)) {}

bool BatchConsole::TakeReport(const std::string& label, int64_t) {
    pendingLabel_ = label;
    reported_ = true;
    return true;
}

bool BatchConsole::Wanted(const std::string& extension) const {
    if (choices_.types.empty()) return true;
    const std::string wanted = UpperCased(extension);
    const bool listed = std::any_of(choices_.types.begin(), choices_.types.end(),
                                    [&](const std::string& t) { return UpperCased(t) == wanted; });
    return listed != choices_.excludeTypes;
}

void BatchConsole::TakeSave(const std::string& extension, int64_t start, int64_t length) {
    FindFacts find;
    find.file = scanState.currentPath;
    find.offset = std::max<int64_t>(start, 0);
    find.length = ExistingLength(start, length);
    // A range handed over without a question is the partial copy, which has no label.
    find.format = reported_ ? pendingLabel_ : "Partial copy";
    find.extension = extension;
    find.detail = DetailLineText();
    reported_ = false;
    // The next find starts from a blank detail line, as after a save at the keyboard.
    WriteAt(std::string(ScreenColumns - 1, ' '), 2, DetailLine, AttrMessage);

    if (!Wanted(extension)) return;
    ++finds_;
    if (choices_.save) Save(find, start, length);
    if (onFind_) onFind_(find);
}

void BatchConsole::Save(FindFacts& find, int64_t start, int64_t length) {
    for (;;) {
        ++scanState.savedCount;
        const std::string name = OutputPath(
            choices_.outputDirectory, std::to_string(scanState.savedCount) + "." + find.extension);
        if (NameTaken(name)) continue;
        switch (CopyRangeToNewFile(name, start, length)) {
            case CopyResult::Saved:
                find.saved = name;
                ++saved_;
                return;
            case CopyResult::CannotCreate:
                // Taken between the look and the create: the next number is as good.
                if (NameTaken(name)) continue;
                find.error = "cannot create " + name;
                break;
            case CopyResult::NoSpace:
                find.error = "not enough free space for " + name;
                break;
            case CopyResult::WriteError:
                find.error = "write failed (disk full?); " + name + " not saved";
                break;
            case CopyResult::ReadError:
                find.error = "read error; " + name + " not saved";
                break;
        }
        ++failedSaves_;
        return;
    }
}

}  // namespace delvaro
