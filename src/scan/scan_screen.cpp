#include "scan/scan_screen.h"

#include "console/keyboard.h"
#include "console/screen.h"
#include "platform/cp437.h"
#include "platform/text.h"

namespace delvaro {

namespace {

// "Filename: " stands at columns 2 to 11; the name may fill the rest of row 5.
constexpr size_t ShownPathWidth = ScreenColumns - 11;

}  // namespace

void ScanScreen::FileBegun(const FileToScan& target) {
    const std::string path = ShownPath(target.path, ShownPathWidth);
    // Blanks to the end of the row wipe whatever a longer earlier name left there.
    WriteAt("Filename: " + path + std::string(ShownPathWidth - path.size(), ' '), 2, 5, 127);
    WriteAt("Files to be scanned: " + NumberText(target.filesLeft, 0) + std::string(6, ' '), 2, 3,
            123);
}

void ScanScreen::Progress(const std::string&, uint64_t bytesRead, uint64_t size) {
    WriteAt(ProgressCountsText(bytesRead, size), 2, ReadProgressRow, AttrMessage);
    DrawPercentBar(PercentOf(bytesRead, size), 50, ReadProgressRow);
    switch (ModeOf(settings_)) {
        case ScanMode::Extended: WriteAt("\xB4" "Extended mode" "\xC3", 65, 15, 117); break;
        case ScanMode::Custom: WriteAt("\xB4" "Custom mode" "\xC3", 67, 15, 117); break;
        case ScanMode::Signatures:
        case ScanMode::PartialCopy: break;
    }
    UpdateDisplay();
}

void ScanScreen::FileEnded() {
    WriteAt(std::string(25, static_cast<char>(CharEmptyBar)), 50, ReadProgressRow, AttrClearedRow);
}

void ScanScreen::PartialCopyBegun(const std::string& name) {
    WriteAt("Partial copy mode", 2, 19, AttrDetail);
    // The name as the scan screen shows names, so that UTF-8 is no mojibake.
    WriteAt("Copying from: " + ShownPath(name, ScreenColumns - 15), 2, 21, AttrDetail);
}

void ScanScreen::Begin(std::string_view text) { WriteAt(text, 2, MessageRow, AttrMessage); }

void ScanScreen::End() { ClearMessageRow(); }

}  // namespace delvaro
