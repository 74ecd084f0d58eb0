// Hooks that only the tests' build of the file services has: the program is built without them.
#pragma once

#include <cstdint>

namespace delvaro {

// After this many more bytes, every read fails as on a bad disk (it delivers the bytes before
// that point, then nothing). Negative: reads are left alone.
void InjectReadFailure(int64_t afterBytes);

// What FreeSpace reports for every path from now on, as on a fuller disk; negative: the truth.
void InjectFreeSpace(int64_t bytes);

// The syncs made so far: of files (SyncFile), of folders (SyncDirectoryOf) and of file systems
// (SyncFileSystemOf), so that a test sees that a save waits for the disk.
struct SyncCounts {
    int64_t files = 0;
    int64_t folders = 0;
    int64_t fileSystems = 0;
};
SyncCounts SyncsMade();

// The ranges -j splits a big file into are of this size (rounded up to whole chunks), so that a
// test finds the boundaries in a small file; 0 for the size the run chooses. ForcedRangeSize
// answers 0 in the program.
void ForceRangeSize(int64_t bytes);
int64_t ForcedRangeSize();

// What a decoding worker of the verification does instead of decoding.
enum class DecoderFault : uint8_t { None, Crash, Spin, Sleep, Hoard };
void InjectDecoderFault(DecoderFault fault);
// Non-zero: no decoding worker can be started, for this errno, and the idle ones are ended.
void InjectDecoderStartFailure(int error);
// The decoding workers started so far.
int64_t DecoderWorkersStarted();

}  // namespace delvaro
