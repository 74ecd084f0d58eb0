#include "extract/copy_range.h"

#include <algorithm>
#include <cerrno>
#include <vector>

#include "platform/file_services.h"

namespace delvaro {

namespace {

// The copy moves the range in blocks of this size, with the observer told after each.
constexpr int64_t CopyBlock = 32768;

// The directory a name will be created in: its own directory part, else the current one.
std::string DirectoryOf(const std::string& name) {
    const size_t slash = name.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : name.substr(0, slash);
}

// How the bytes went into the output.
struct Copied {
    bool readFailed = false;
    bool failed = false;   // a read or a write failed
    bool stopped = false;  // the token asked for the end
    int why = 0;           // the errno of a failure
};

// Copies length bytes from at on into the output: the whole blocks with the observer told and the
// token asked after each (a failed one ends the copy after that), then the rest.
Copied CopyBytes(const ScannedFile& from, FileHandle output, int64_t at, int64_t length,
                 CopyObserver* observer, StopCheck& stop) {
    Copied copied;
    std::vector<uint8_t> buffer(CopyBlock);
    const int64_t blocks = length / CopyBlock;
    for (int64_t i = 1; i <= blocks && !copied.failed; ++i) {
        // A read cut short by the file's end sets no errno: none older may pass for its reason.
        errno = 0;
        copied.readFailed = ReadAt(from.handle, buffer.data(), CopyBlock, at) != CopyBlock;
        at += CopyBlock;
        copied.failed =
            copied.readFailed || WriteBytes(output, buffer.data(), CopyBlock) != CopyBlock;
        if (copied.failed) copied.why = errno;
        if (observer != nullptr) observer->BlockCopied(i * CopyBlock, length);
        if (stop.StopRequested()) {
            copied.stopped = true;
            return copied;
        }
    }
    const int64_t rest = length - blocks * CopyBlock;
    if (!copied.failed && rest > 0) {
        errno = 0;
        copied.readFailed = ReadAt(from.handle, buffer.data(), rest, at) != rest;
        copied.failed = copied.readFailed || WriteBytes(output, buffer.data(), rest) != rest;
        if (copied.failed) copied.why = errno;
    }
    return copied;
}

}  // namespace

int64_t ExistingLength(int64_t start, int64_t length, int64_t size) {
    return (start < 0 || start >= size || length <= 0) ? 0 : std::min(length, size - start);
}

CopyResult CopyRangeToNewFile(const ScannedFile& from, const std::string& name, int64_t start,
                              int64_t length, const CopyChoices& choices, int* error) {
    int ignored = 0;
    int& why = error != nullptr ? *error : ignored;
    why = 0;
    // Only the bytes that exist are copied: nothing is made up past the end of the scanned file.
    const int64_t copyLength = ExistingLength(start, length, from.size);
    const int64_t free = FreeSpace(DirectoryOf(name));
    if (free >= 0 && free < copyLength) return CopyResult::NoSpace;

    CopyObserver* observer = choices.observer;
    SignalStop signalOnly;
    StopCheck& stop = choices.stop != nullptr ? *choices.stop : signalOnly;
    if (observer != nullptr) observer->CopyBegun();
    // The bytes go to a temporary name and take the final one only when whole, so that no end,
    // however abrupt, leaves a partial file under a name that passes for an extract.
    std::string temporary;
    const FileHandle output = CreateTemporary(DirectoryOf(name), temporary);
    if (output == 0) {
        why = errno;
        return CopyResult::CannotCreate;
    }
    const auto ended = [&](CopyResult result) {
        if (result != CopyResult::Saved) DeleteFile(temporary);
        if (observer != nullptr) observer->CopyEnded(result, copyLength);
        return result;
    };

    // Read by position: the scan reads the same handle, in another thread too.
    const Copied copied =
        CopyBytes(from, output, std::max<int64_t>(start, 0), copyLength, observer, stop);
    why = copied.why;
    if (copied.stopped) {
        CloseFile(output);
        return ended(CopyResult::Interrupted);
    }
    bool failed = copied.failed;
    // Saved means saved: the data reaches the disk before the name does, so that a power cut
    // can leave a temporary file behind but never a short file under the final name.
    if (!failed && choices.durable) {
        if (const int synced = SyncFile(output); synced != 0) {
            failed = true;
            why = -synced;
        }
    }
    if (const int closed = CloseFile(output); closed != 0 && !failed) {
        failed = true;
        why = -closed;
    }
    if (failed) return ended(copied.readFailed ? CopyResult::ReadError : CopyResult::WriteError);
    if (const int published = PublishFile(temporary, name, choices.replace); published != 0) {
        why = -published;
        return ended(CopyResult::CannotCreate);
    }
    if (choices.durable) SyncDirectoryOf(name);
    return ended(CopyResult::Saved);
}

}  // namespace delvaro
