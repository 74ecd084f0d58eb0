#include "scan/scan_file.h"

#include <algorithm>
#include <cstring>

#include "console/cp437.h"
#include "console/display_setup.h"
#include "console/keyboard.h"
#include "console/screen.h"
#include "scan/custom_search.h"
#include "scan/dispatcher.h"
#include "scan/scan_state.h"

namespace delvaro {

namespace {

ChunkObserver chunkObserver = nullptr;

// "Filename: " stands at columns 2 to 11; the name may fill the rest of row 5.
constexpr size_t ShownPathWidth = ScreenColumns - 11;

void ShowFileLines() {
    const std::string path = ShownPath(scanState.currentPath, ShownPathWidth);
    // Blanks to the end of the row wipe whatever a longer earlier name left there.
    WriteAt("Filename: " + path + std::string(ShownPathWidth - path.size(), ' '), 2, 5, 127);
    WriteAt("Files to be scanned: " + NumberText(scanState.fileCount - scanState.fileNumber, 0) +
                std::string(6, ' '),
            2, 3, 123);
}

void ShowReadProgress(int64_t size) {
    WriteAt(ProgressCountsText(scanState.bytesRead, static_cast<uint64_t>(size)), 2,
            ReadProgressRow, AttrMessage);
    DrawPercentBar(PercentOf(scanState.bytesRead, static_cast<uint64_t>(size)), 50,
                   ReadProgressRow);
}

// The extended or the custom search, which the option word turns on; each walks the chunk before
// the signature walk does.
void RunModeSearch(const FileView& file) {
    const char mode = scanState.optionText1.empty() ? '\0' : scanState.optionText1.front();
    if (mode == 'X' || mode == 'x') {
        ExtendedSearch(file);
    } else if (mode == '!') {
        CustomSearch(file);
    }
}

void ShowModeLabel() {
    const char mode = scanState.optionText1.empty() ? '\0' : scanState.optionText1.front();
    if (mode == 'X' || mode == 'x') {
        WriteAt("\xB4" "Extended mode" "\xC3", 65, 15, 117);
    } else if (mode == '!') {
        WriteAt("\xB4" "Custom mode" "\xC3", 67, 15, 117);
    }
}

}  // namespace

void SetChunkObserver(ChunkObserver observer) { chunkObserver = observer; }

std::string ShownPath(const std::string& path, size_t width) {
    std::string shown = Utf8ToCp437(path);
    UpperCase(shown);
    if (shown.size() > width) shown = "..." + shown.substr(shown.size() - (width - 3));
    return shown;
}

bool ScanFile() {
    ScanState& s = scanState;
    // The upper-cased path is only what the screen shows: the file is opened under its real name.
    s.scanHandle = OpenRead(s.currentPath);
    if (s.scanHandle == 0) return false;

    s.attrResult = GetAttributes(s.currentPath);
    s.wasReadOnly = s.attrResult >= 0 && (s.attrResult & AttrReadOnly) != 0;
    if (s.wasReadOnly) {
        RememberModeForExit(s.currentPath);
        s.attrResult = SetAttributes(s.currentPath, AttrArchive);
    }
    s.detectHandle = OpenRead(s.currentPath);
    s.bytesRead = 0;
    ShowFileLines();

    const int64_t size = FileSize();
    // What the detectors read of this file: the chunk just read from memory, the rest by pread.
    FileView file(s.detectHandle, size);
    s.chunkLength = 0;
    s.lookaheadLength = 0;
    s.chunkOffset = 0;
    if (s.detectHandle != 0 && size > 0) {
        AdviseSequential(s.scanHandle);
        // ScanBuffer holds `held` bytes of the file from heldStart on: large reads, walked in
        // chunks of 32768 bytes, each with the first bytes of the next chunk behind it.
        int64_t held = 0;
        int64_t heldStart = 0;
        int64_t next = 0;  // index of the next chunk in ScanBuffer
        bool atEnd = false;
        do {
            if (!atEnd && held - next < int64_t{ChunkSize} + LookaheadSize) {
                std::memmove(ScanBuffer, ScanBuffer + next, static_cast<size_t>(held - next));
                held -= next;
                heldStart += next;
                next = 0;
                const int64_t got = ReadBytes(s.scanHandle, ScanBuffer + held, ReadBlockSize);
                // A short read is the end of the file, or a failure that ends the scan as one.
                atEnd = got < ReadBlockSize;
                held += got;
                file.HoldInMemory(heldStart, ScanBuffer, held);
            }
            s.chunkOffset = static_cast<uint32_t>(next);
            s.chunkLength = static_cast<uint32_t>(std::min<int64_t>(held - next, ChunkSize));
            s.lookaheadLength =
                static_cast<uint32_t>(std::min<int64_t>(held - next - s.chunkLength, LookaheadSize));
            s.bytesRead += s.chunkLength;
            next += s.chunkLength;
            ShowReadProgress(size);
            ShowModeLabel();
            RunModeSearch(file);
            DispatchSignatures(file);
            if (chunkObserver != nullptr) chunkObserver(file);
            UpdateDisplay();
            if (EscapePressed()) ShutdownAndExit();
            // A chunk of 32767 bytes is followed by one more step, which finds the end.
        } while (s.chunkLength > ChunkSize - 2);
    }

    if (s.wasReadOnly) {
        s.attrResult = SetAttributes(s.currentPath, AttrReadOnly | AttrArchive);
        ForgetModeForExit();
    }
    const bool complete = s.detectHandle != 0 && static_cast<int64_t>(s.bytesRead) >= size;
    CloseFile(s.scanHandle);
    if (s.detectHandle != 0) CloseFile(s.detectHandle);
    s.scanHandle = 0;
    s.detectHandle = 0;
    return complete;
}

}  // namespace delvaro
