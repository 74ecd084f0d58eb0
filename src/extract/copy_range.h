// The copy of one byte range of the scanned file into a new file, whole or not at all. It draws
// nothing: its caller's observer follows it and its caller's token stops it.
#pragma once

#include <cstdint>
#include <string>

#include "extract/find_sink.h"
#include "platform/stop_check.h"

namespace delvaro {

// How many bytes of the range exist in a file of this size.
int64_t ExistingLength(int64_t start, int64_t length, int64_t fileSize);

// Interrupted: the token (Esc or a signal) asked for the end during the copy.
enum class CopyResult { Saved, NoSpace, CannotCreate, ReadError, WriteError, Interrupted };

// Follows a copy for whoever shows it; each call comes from the thread that copies.
class CopyObserver {
public:
    virtual ~CopyObserver() = default;
    // The free space sufficed: the output is created next.
    virtual void CopyBegun() {}
    // After each whole block: done of length bytes are copied.
    virtual void BlockCopied(int64_t /*done*/, int64_t /*length*/) {}
    // The copy into the created output ended, saved as length bytes or not; not told where the
    // output could not be created at all.
    virtual void CopyEnded(CopyResult /*result*/, int64_t /*length*/) {}
};

struct CopyChoices {
    bool replace = false;  // an existing file of the name is replaced once the copy is whole
    // The data and the name are on the disk before the copy returns; a run that saves many files
    // leaves that to one sync of the file system at its end.
    bool durable = true;
    CopyObserver* observer = nullptr;  // none: nobody follows the copy
    StopCheck* stop = nullptr;         // asked after each block; none: only a signal stops it
};

// Checks the free space and copies the bytes of the range that exist into a temporary file of the
// output folder that takes the name once it is whole: never over an existing file (CannotCreate)
// unless the choices replace it. A failed or interrupted copy leaves no file behind. error, when
// given, takes the errno of a failure (0 where the system gave none). Copies of different ranges
// may run in several threads at once.
CopyResult CopyRangeToNewFile(const ScannedFile& from, const std::string& name, int64_t start,
                              int64_t length, const CopyChoices& choices = {},
                              int* error = nullptr);

}  // namespace delvaro
