#include "extract/save_extract.h"

#include <algorithm>
#include <vector>

#include "console/display_setup.h"
#include "console/keyboard.h"
#include "console/screen.h"
#include "platform/file_services.h"
#include "platform/program_services.h"

namespace delvaro {

namespace {

// The copy moves the range in blocks of this size, with the save row after each.
constexpr int64_t CopyBlock = 32768;

// The directory a name will be created in: its own directory part, else the current one.
std::string DirectoryOf(const std::string& name) {
    const size_t slash = name.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : name.substr(0, slash);
}

// Asks for the name (unless every find is saved) until one is free or may be replaced. Only an
// explicit yes replaces a file: a stray key or an Esc meant as "cancel" keeps it, and save-all
// passes an existing name over for the next number, so a second run never replaces the first's.
// replace tells that the user said yes to replacing the file of that name.
std::string ChooseName(const ScannedFile& from, SaveSession& s, const std::string& extension,
                       bool& replace) {
    replace = false;
    for (;;) {
        ClearMessageRow();
        ShowCursor();
        // A number whose name a folder holds is passed over: a folder is never replaced.
        std::string automatic;
        do {
            ++s.savedCount;
            automatic = std::to_string(s.savedCount) + "." + extension;
        } while (NameTaken(automatic) && !FileExists(automatic));
        const std::string name =
            s.saveAll ? automatic
                      : EditLine(2, MessageRow, AttrMessage, AttrMessage, automatic,
                                 "Enter filename: ", MaximumNameLength, CharacterRange(33, 126));
        if (!NameTaken(name)) return name;
        HideCursor();
        if (!FileExists(name)) {
            // A typed name of a folder: say so, then ask again with the next number.
            ClearMessageRow();
            WriteAt(name + " is a folder; press a key and give another name", 2, MessageRow,
                    AttrMessage);
            ReadKey();
            continue;
        }
        // The file under scan is never replaced: its bytes are the very ones being copied.
        if (!s.saveAll && !IsSameFile(name, from.handle)) {
            WriteAt("File already exists. Overwrite it [" + name + "] (Y/n)", 2, MessageRow,
                    AttrMessage);
            const uint8_t key = ReadKey();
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
    WriteAt(message, 2, MessageRow, AttrMessage);
    WaitKey();
}

}  // namespace

int64_t ExistingLength(int64_t start, int64_t length, int64_t size) {
    return (start < 0 || start >= size || length <= 0) ? 0 : std::min(length, size - start);
}

CopyResult CopyRangeToNewFile(const ScannedFile& from, const std::string& name, int64_t start,
                              int64_t length, bool replace, bool durable) {
    // Only the bytes that exist are copied: nothing is made up past the end of the scanned file.
    const int64_t copyLength = ExistingLength(start, length, from.size);
    const int64_t free = FreeSpace(DirectoryOf(name));
    if (free >= 0 && free < copyLength) return CopyResult::NoSpace;

    HideCursor();
    SeekTo(from.handle, std::max<int64_t>(start, 0), SeekFromStart);
    // The bytes go to a temporary name and take the final one only when whole, so that no end,
    // however abrupt, leaves a partial file under a name that passes for an extract.
    std::string temporary;
    const FileHandle output = CreateTemporary(DirectoryOf(name), temporary);
    if (output == 0) return CopyResult::CannotCreate;

    std::vector<uint8_t> copyBuffer(CopyBlock);
    const int64_t blocks = copyLength / CopyBlock;
    bool readFailed = false;
    bool failed = false;
    for (int64_t i = 1; i <= blocks && !failed; ++i) {
        readFailed = ReadBytes(from.handle, copyBuffer.data(), CopyBlock) != CopyBlock;
        failed = readFailed || WriteBytes(output, copyBuffer.data(), CopyBlock) != CopyBlock;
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
        readFailed = ReadBytes(from.handle, copyBuffer.data(), rest) != rest;
        failed = readFailed || WriteBytes(output, copyBuffer.data(), rest) != rest;
    }
    // Saved means saved: the data reaches the disk before the name does, so that a power cut
    // can leave a temporary file behind but never a short file under the final name.
    if (durable && !failed && SyncFile(output) != 0) failed = true;
    if (CloseFile(output) != 0) failed = true;
    if (failed) {
        DeleteFile(temporary);
        PutScreenBack();
        return readFailed ? CopyResult::ReadError : CopyResult::WriteError;
    }
    if (PublishFile(temporary, name, replace) != 0) {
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

void SaveExtract(const ScannedFile& from, SaveSession& session, const std::string& extension,
                 int64_t start, int64_t length) {
    bool replace = false;
    std::string name = ChooseName(from, session, extension, replace);
    CopyResult result = CopyRangeToNewFile(from, name, start, length, replace);
    // A name taken between the look and the save (another program, a second run) is no reason
    // to lose the find: the next free name takes it.
    while (result == CopyResult::CannotCreate && !replace && NameTaken(name)) {
        name = ChooseName(from, session, extension, replace);
        result = CopyRangeToNewFile(from, name, start, length, replace);
    }
    switch (result) {
        case CopyResult::Saved:
            break;
        case CopyResult::Interrupted:
            ShutdownAndExit(PendingSignal() != 0 ? RunEnd::Signal : RunEnd::Esc);
        case CopyResult::NoSpace:
        case CopyResult::WriteError:
            ShowFailure("Disk full; Cannot save file");
            break;
        case CopyResult::ReadError:
            ShowFailure("Read error; Cannot save file");
            break;
        case CopyResult::CannotCreate:
            ShowFailure("Cannot create " + name);
            break;
    }
}

}  // namespace delvaro
