#include "scan/scan_file.h"

#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstring>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <system_error>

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

// Room before each read block for the bytes of the last block not yet walked: at most a chunk
// and the bytes held behind it.
constexpr int64_t BlockRoom = int64_t{ChunkSize} + LookaheadSize;
static_assert(sizeof ScanBuffer == BlockRoom + ReadBlockSize);
uint8_t SecondBuffer[BlockRoom + ReadBlockSize];

// Reads blocks in a thread of its own, one at a time, so that reading and searching overlap. The
// thread lives for the run; where none can be started, each read is made when it is asked for.
class BlockReader {
public:
    // Starts reading a block of the file into the buffer.
    void Start(FileHandle handle, uint8_t* into) {
        std::unique_lock lock(mutex_);
        if (!started_ && !noThread_) Launch();
        handle_ = handle;
        into_ = into;
        if (noThread_) {
            got_ = ReadBytes(handle, into, ReadBlockSize);
            done_ = true;
            return;
        }
        done_ = false;
        requested_ = true;
        wake_.notify_all();
    }
    // The bytes the block read, once it is read.
    int64_t Wait() {
        std::unique_lock lock(mutex_);
        finished_.wait(lock, [this] { return done_; });
        return got_;
    }

private:
    void Launch() {
        // The reader takes no signal: they go to the thread that polls for them.
        sigset_t all, old;
        sigfillset(&all);
        pthread_sigmask(SIG_BLOCK, &all, &old);
        try {
            std::thread([this] { Run(); }).detach();  // it waits for work as long as the program runs
            started_ = true;
        } catch (const std::system_error&) {
            noThread_ = true;
        }
        pthread_sigmask(SIG_SETMASK, &old, nullptr);
    }
    void Run() {
        std::unique_lock lock(mutex_);
        for (;;) {
            wake_.wait(lock, [this] { return requested_; });
            requested_ = false;
            const FileHandle handle = handle_;
            uint8_t* into = into_;
            lock.unlock();
            const int64_t got = ReadBytes(handle, into, ReadBlockSize);
            lock.lock();
            got_ = got;
            done_ = true;
            finished_.notify_all();
        }
    }

    std::mutex mutex_;
    std::condition_variable wake_, finished_;
    bool started_ = false;
    bool noThread_ = false;
    bool requested_ = false;
    bool done_ = true;
    FileHandle handle_ = 0;
    uint8_t* into_ = nullptr;
    int64_t got_ = 0;
};

// Never destroyed: its thread outlives main. A child process (a fork) has no reader thread and
// may have inherited a locked mutex, so it starts a reader of its own.
BlockReader& Reader() {
    static BlockReader* reader = nullptr;
    static pid_t owner = 0;
    if (reader == nullptr || owner != ::getpid()) {
        reader = new BlockReader;
        owner = ::getpid();
    }
    return *reader;
}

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

    // A read-only file is read as it is: reading needs no write permission here, and changing
    // the mode for the scan would leave it changed after any end that cannot be caught.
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
        // The held bytes: `held` bytes of the file from heldStart on, at s.heldBytes. The
        // searches walk them a chunk at a time while the next block is read into the other
        // buffer; before a block, its buffer takes the bytes of the last one not yet walked, so
        // that a chunk and the bytes behind it always lie together.
        uint8_t* buffers[2] = {ScanBuffer, SecondBuffer};
        int filling = 0;  // the buffer the block being read goes into
        BlockReader& reader = Reader();
        reader.Start(s.scanHandle, buffers[filling] + BlockRoom);
        bool reading = true;
        int64_t held = 0;
        int64_t heldStart = 0;
        int64_t next = 0;  // where the next chunk begins in the held bytes
        bool atEnd = false;
        do {
            if (!atEnd && held - next < int64_t{ChunkSize} + LookaheadSize) {
                const int64_t got = reader.Wait();
                reading = false;
                const int64_t left = held - next;
                uint8_t* into = buffers[filling] + BlockRoom;
                if (left > 0) std::memcpy(into - left, s.heldBytes + next, static_cast<size_t>(left));
                s.heldBytes = into - left;
                heldStart += next;
                held = left + got;
                next = 0;
                // A short read is the end of the file, or a failure that ends the scan as one.
                atEnd = got < ReadBlockSize;
                // The buffer just left is free for the block after this one.
                filling = 1 - filling;
                if (!atEnd) {
                    reader.Start(s.scanHandle, buffers[filling] + BlockRoom);
                    reading = true;
                }
                file.HoldInMemory(heldStart, s.heldBytes, held);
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
        // The handle is closed below: no read may still use it.
        if (reading) reader.Wait();
        s.heldBytes = ScanBuffer;
        s.chunkOffset = 0;
    }

    const bool complete = s.detectHandle != 0 && static_cast<int64_t>(s.bytesRead) >= size;
    CloseFile(s.scanHandle);
    if (s.detectHandle != 0) CloseFile(s.detectHandle);
    s.scanHandle = 0;
    s.detectHandle = 0;
    return complete;
}

}  // namespace delvaro
