#include "extract/save_extract.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>

#include "console/display_setup.h"
#include "console/keyboard.h"
#include "console/screen.h"
#include "platform/file_services.h"
#include "platform/program_services.h"
#include "platform/text.h"

namespace delvaro {

namespace {

// Asks for the name (unless every find is saved) until one is free or may be replaced; none when
// Esc cancels the save. Only an explicit yes replaces a file: a stray key or an Esc meant as
// "cancel" keeps it, and save-all passes an existing name over for the next number, so a second
// run never replaces the first's. replace tells that the user said yes to replacing the file of
// that name. A retry offers that name again instead of the next number.
std::optional<std::string> ChooseName(const ScannedFile& from, SaveSession& s,
                                      const std::string& extension, bool& replace,
                                      const std::string& retry = {}) {
    replace = false;
    std::string offered = retry;
    for (;;) {
        ClearMessageRow();
        ShowCursor();
        if (offered.empty()) {
            // A number whose name a folder holds is passed over: a folder is never replaced.
            do {
                ++s.savedCount;
                offered = std::to_string(s.savedCount) + "." + extension;
            } while (NameTaken(offered) && !FileExists(offered));
        }
        std::string name = offered;
        offered.clear();
        if (!s.saveAll) {
            const EditedLine typed = EditLine(2, MessageRow, AttrMessage, AttrMessage, name,
                                              "Enter filename: ", MaximumNameLength);
            if (typed.escaped) {
                HideCursor();
                return std::nullopt;
            }
            name = typed.text;
        }
        if (!NameTaken(name)) return name;
        HideCursor();
        if (!FileExists(name)) {
            // A typed name of a folder: say so, then ask again with the next number.
            ClearMessageRow();
            WriteAt(ShownPath(name, 40) + " is a folder; press a key and give another name", 2,
                    MessageRow, AttrMessage);
            ReadKey();
            continue;
        }
        // The file under scan is never replaced: its bytes are the very ones being copied.
        if (!s.saveAll && !IsSameFile(name, from.handle)) {
            WriteAt("File already exists. Overwrite it [" + ShownPath(name, 40) + "] (Y/n)", 2,
                    MessageRow, AttrMessage);
            const int key = ReadKey();
            replace = key == KeyEnter || key == 'Y' || key == 'y';
        }
        ClearMessageRow();
        // The old file stays until the new one is whole, and is then replaced in one step.
        if (replace) return name;
    }
}

// The save progress row as the copy goes; the cursor stays hidden while it runs.
class SaveRow final : public CopyObserver {
public:
    void CopyBegun() override { HideCursor(); }
    void BlockCopied(int64_t done, int64_t length) override {
        ShowCounts(done, length);
        DrawPercentBar(PercentOf(static_cast<uint64_t>(done), static_cast<uint64_t>(length)), 50,
                       SaveProgressRow);
        UpdateDisplay();
    }
    void CopyEnded(CopyResult result, int64_t length) override {
        if (result == CopyResult::Saved) {
            // The finished line is written from column 1 with a leading blank.
            WriteAt(" ", 1, SaveProgressRow, AttrMessage);
            ShowCounts(length, length);
            DrawPercentBar(100, 50, SaveProgressRow);
            UpdateDisplay();
        }
        // The idle look of the save row and a blank detail line.
        WriteAt(std::string(25, static_cast<char>(CharEmptyBar)), 50, SaveProgressRow,
                AttrClearedRow);
        WriteAt("   ", 76, SaveProgressRow, AttrMessage);
        WriteAt(std::string(47, ' '), 2, DetailLine, AttrMessage);
        WriteAt(" Processing:           bytes of           bytes", 1, SaveProgressRow, AttrMessage);
    }

private:
    static void ShowCounts(int64_t done, int64_t length) {
        WriteAt(ProgressCountsText(static_cast<uint64_t>(done), static_cast<uint64_t>(length)), 2,
                SaveProgressRow, AttrMessage);
    }
};

// The copy as the full screen makes it: with the save row, stopped by Esc or a signal.
CopyResult CopyOnScreen(const ScannedFile& from, const std::string& name, int64_t start,
                        int64_t length, bool replace, int& error) {
    SaveRow row;
    EscapeStop escape;
    return CopyRangeToNewFile(from, name, start, length, CopyChoices{replace, true, &row, &escape},
                              &error);
}

void ShowFailure(const std::string& message) {
    WriteAt(message.substr(0, ScreenColumns - 2), 2, MessageRow, AttrMessage);
    WaitKey();
}

std::string ReasonText(int error) {
    return error != 0 ? std::string(": ") + std::strerror(error) : std::string();
}

}  // namespace

SaveOutcome SaveExtract(const ScannedFile& from, SaveSession& session, const std::string& extension,
                        int64_t start, int64_t length) {
    bool replace = false;
    std::optional<std::string> name = ChooseName(from, session, extension, replace);
    if (!name) return {};
    int error = 0;
    CopyResult result = CopyOnScreen(from, *name, start, length, replace, error);
    for (;;) {
        // A name taken between the look and the save (another program, a second run) is no
        // reason to lose the find: the next free name takes it.
        if (result == CopyResult::CannotCreate && !replace && NameTaken(*name)) {
            name = ChooseName(from, session, extension, replace);
        } else if (result == CopyResult::CannotCreate && !session.saveAll) {
            // A typed path into a folder that is not there, or one that may not be written: the
            // reason, then the same name to mend (Esc there gives the find up).
            // The name gives way to the reason where the row is too short for both.
            const std::string reason = ReasonText(error) + "; press a key";
            const size_t room = ScreenColumns - 2 - 14 - std::min<size_t>(reason.size(), 40);
            ClearMessageRow();
            const std::string text = "Cannot create " + ShownPath(*name, room) + reason;
            WriteAt(text.substr(0, ScreenColumns - 2), 2, MessageRow, AttrMessage);
            if (ReadKey() == KeyEsc) name.reset();
            ClearMessageRow();
            if (name) name = ChooseName(from, session, extension, replace, *name);
        } else {
            break;
        }
        if (!name) return {};
        result = CopyOnScreen(from, *name, start, length, replace, error);
    }
    switch (result) {
        case CopyResult::Saved: {
            const int64_t bytes = ExistingLength(start, length, from.size);
            // The name stays in sight until the next question takes the row.
            ClearMessageRow();
            WriteAt(("Saved as " + ShownPath(*name, 50) + " (" + NumberText(bytes, 0) + " bytes)")
                        .substr(0, ScreenColumns - 2),
                    2, MessageRow, AttrMessage);
            return SaveOutcome{true, *name, bytes};
        }
        case CopyResult::Interrupted:
            ShutdownAndExit(PendingSignal() != 0 ? RunEnd::Signal : RunEnd::Esc);
        case CopyResult::NoSpace:
            ShowFailure("Disk full; Cannot save file");
            break;
        case CopyResult::WriteError:
            // A full disk is named as such; any other failure by its own reason.
            ShowFailure(error == ENOSPC || error == EDQUOT || error == 0
                            ? std::string("Disk full; Cannot save file")
                            : "Write error; Cannot save file" + ReasonText(error));
            break;
        case CopyResult::ReadError:
            ShowFailure("Read error; Cannot save file" + ReasonText(error));
            break;
        case CopyResult::CannotCreate:
            ShowFailure("Cannot create " + ShownPath(*name, 40) + ReasonText(error));
            break;
    }
    return {};
}

}  // namespace delvaro
