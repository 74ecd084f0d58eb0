#include "extract/save_extract.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>
#include <vector>

#include "platform/cp437.h"
#include "console/display_setup.h"
#include "console/keyboard.h"
#include "console/screen.h"
#include "platform/file_services.h"
#include "platform/program_services.h"

namespace delvaro {

namespace {

// The copy moves the range in blocks of this size, with the save row after each.
constexpr int64_t CopyBlock = 32768;

// A name as the screen can show it, cut at its front to fit.
std::string ShownName(const std::string& name, size_t width) {
    std::string shown = Utf8ToCp437(name);
    if (shown.size() > width) shown = "..." + shown.substr(shown.size() - (width - 3));
    return shown;
}

// The directory a name will be created in: its own directory part, else the current one.
std::string DirectoryOf(const std::string& name) {
    const size_t slash = name.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : name.substr(0, slash);
}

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
            WriteAt(ShownName(name, 40) + " is a folder; press a key and give another name", 2,
                    MessageRow, AttrMessage);
            ReadKey();
            continue;
        }
        // The file under scan is never replaced: its bytes are the very ones being copied.
        if (!s.saveAll && !IsSameFile(name, from.handle)) {
            WriteAt("File already exists. Overwrite it [" + ShownName(name, 40) + "] (Y/n)", 2,
                    MessageRow, AttrMessage);
            const int key = ReadKey();
            replace = key == KeyEnter || key == 'Y' || key == 'y';
        }
        ClearMessageRow();
        // The old file stays until the new one is whole, and is then replaced in one step.
        if (replace) return name;
    }
}

void ShowSaveProgress(int64_t done, int64_t length) {
    WriteAt(ProgressCountsText(static_cast<uint64_t>(done), static_cast<uint64_t>(length)), 2,
            SaveProgressRow, AttrMessage);
}

// The idle look of the save row and a blank detail line.
void PutScreenBack() {
    WriteAt(std::string(25, static_cast<char>(CharEmptyBar)), 50, SaveProgressRow, AttrClearedRow);
    WriteAt("   ", 76, SaveProgressRow, AttrMessage);
    WriteAt(std::string(47, ' '), 2, DetailLine, AttrMessage);
    WriteAt(" Processing:           bytes of           bytes", 1, SaveProgressRow, AttrMessage);
}

void ShowFailure(const std::string& message) {
    WriteAt(message.substr(0, ScreenColumns - 2), 2, MessageRow, AttrMessage);
    WaitKey();
}

std::string ReasonText(int error) {
    return error != 0 ? std::string(": ") + std::strerror(error) : std::string();
}

}  // namespace

int64_t ExistingLength(int64_t start, int64_t length, int64_t size) {
    return (start < 0 || start >= size || length <= 0) ? 0 : std::min(length, size - start);
}

CopyResult CopyRangeToNewFile(const ScannedFile& from, const std::string& name, int64_t start,
                              int64_t length, bool replace, bool durable, int* error) {
    int ignored = 0;
    int& why = error != nullptr ? *error : ignored;
    why = 0;
    // Only the bytes that exist are copied: nothing is made up past the end of the scanned file.
    const int64_t copyLength = ExistingLength(start, length, from.size);
    const int64_t free = FreeSpace(DirectoryOf(name));
    if (free >= 0 && free < copyLength) return CopyResult::NoSpace;

    HideCursor();
    // Read by position: the scan reads the same handle, in another thread too.
    int64_t at = std::max<int64_t>(start, 0);
    // The bytes go to a temporary name and take the final one only when whole, so that no end,
    // however abrupt, leaves a partial file under a name that passes for an extract.
    std::string temporary;
    const FileHandle output = CreateTemporary(DirectoryOf(name), temporary);
    if (output == 0) {
        why = errno;
        return CopyResult::CannotCreate;
    }

    std::vector<uint8_t> copyBuffer(CopyBlock);
    const int64_t blocks = copyLength / CopyBlock;
    bool readFailed = false;
    bool failed = false;
    for (int64_t i = 1; i <= blocks && !failed; ++i) {
        // A read cut short by the file's end sets no errno: none older may pass for its reason.
        errno = 0;
        readFailed = ReadAt(from.handle, copyBuffer.data(), CopyBlock, at) != CopyBlock;
        at += CopyBlock;
        failed = readFailed || WriteBytes(output, copyBuffer.data(), CopyBlock) != CopyBlock;
        if (failed) why = errno;
        ShowSaveProgress(i * CopyBlock, copyLength);
        DrawPercentBar(PercentOf(static_cast<uint64_t>(i * CopyBlock),
                                 static_cast<uint64_t>(copyLength)),
                       50, SaveProgressRow);
        UpdateDisplay();
        // Esc or a signal ends the copy within a block, the partial copy removed.
        if (EscapePressed()) {
            CloseFile(output);
            DeleteFile(temporary);
            PutScreenBack();
            return CopyResult::Interrupted;
        }
    }
    const int64_t rest = copyLength - blocks * CopyBlock;
    if (!failed && rest > 0) {
        errno = 0;
        readFailed = ReadAt(from.handle, copyBuffer.data(), rest, at) != rest;
        failed = readFailed || WriteBytes(output, copyBuffer.data(), rest) != rest;
        if (failed) why = errno;
    }
    // Saved means saved: the data reaches the disk before the name does, so that a power cut
    // can leave a temporary file behind but never a short file under the final name.
    if (!failed && durable) {
        if (const int synced = SyncFile(output); synced != 0) {
            failed = true;
            why = -synced;
        }
    }
    if (const int closed = CloseFile(output); closed != 0 && !failed) {
        failed = true;
        why = -closed;
    }
    if (failed) {
        DeleteFile(temporary);
        PutScreenBack();
        return readFailed ? CopyResult::ReadError : CopyResult::WriteError;
    }
    if (const int published = PublishFile(temporary, name, replace); published != 0) {
        why = -published;
        DeleteFile(temporary);
        PutScreenBack();
        return CopyResult::CannotCreate;
    }
    if (durable) SyncDirectoryOf(name);
    // The finished line is written from column 1 with a leading blank.
    WriteAt(" ", 1, SaveProgressRow, AttrMessage);
    ShowSaveProgress(copyLength, copyLength);
    DrawPercentBar(100, 50, SaveProgressRow);
    UpdateDisplay();
    PutScreenBack();
    return CopyResult::Saved;
}

SaveOutcome SaveExtract(const ScannedFile& from, SaveSession& session, const std::string& extension,
                        int64_t start, int64_t length) {
    bool replace = false;
    std::optional<std::string> name = ChooseName(from, session, extension, replace);
    if (!name) return {};
    int error = 0;
    CopyResult result = CopyRangeToNewFile(from, *name, start, length, replace, true, &error);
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
            const std::string text = "Cannot create " + ShownName(*name, room) + reason;
            WriteAt(text.substr(0, ScreenColumns - 2), 2, MessageRow, AttrMessage);
            if (ReadKey() == KeyEsc) name.reset();
            ClearMessageRow();
            if (name) name = ChooseName(from, session, extension, replace, *name);
        } else {
            break;
        }
        if (!name) return {};
        result = CopyRangeToNewFile(from, *name, start, length, replace, true, &error);
    }
    switch (result) {
        case CopyResult::Saved: {
            const int64_t bytes = ExistingLength(start, length, from.size);
            // The name stays in sight until the next question takes the row.
            ClearMessageRow();
            WriteAt(("Saved as " + ShownName(*name, 50) + " (" + NumberText(bytes, 0) + " bytes)")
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
            ShowFailure("Cannot create " + ShownName(*name, 40) + ReasonText(error));
            break;
    }
    return {};
}

}  // namespace delvaro
