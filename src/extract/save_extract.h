// The copy of one byte range of the scanned file into a new file.
#pragma once

#include <cstdint>
#include <string>

#include "extract/find_sink.h"

namespace delvaro {

inline constexpr int MaximumNameLength = 62;

// What the questions and the saves of one run carry from one find to the next.
struct SaveSession {
    uint32_t savedCount = 0;  // output files named so far
    bool saveAll = false;     // answered A: every later find is saved without a question
};

struct SaveOutcome {
    bool saved = false;
    std::string name;   // the name the file took
    int64_t bytes = 0;  // written
};

// Names the output file (automatically as <savedCount>.<extension>, or as the user types it),
// deals with an existing file of that name, checks the free space and copies the range in
// 32768-byte blocks with the save progress row. Only the bytes that exist in the scanned file are
// copied. Esc in the name field cancels the save; a typed name that cannot be created (a folder
// that does not exist) is asked again with the system's reason. A failed write removes the
// partial file and says so; a replaced file stays until the new one is whole. A saved file's
// name stays on the message row.
SaveOutcome SaveExtract(const ScannedFile& from, SaveSession& session, const std::string& extension,
                        int64_t start, int64_t length);

// How many bytes of the range exist in a file of this size.
int64_t ExistingLength(int64_t start, int64_t length, int64_t fileSize);

// Interrupted: Esc or a signal asked the program to end during the copy.
enum class CopyResult { Saved, NoSpace, CannotCreate, ReadError, WriteError, Interrupted };
// Checks the free space and copies the bytes of the range that exist, with the save progress row,
// into a temporary file of the output folder that takes the name once it is whole: never over an
// existing file (CannotCreate) unless replace is set. A failed or interrupted copy leaves no file
// behind. With durable set, the data and the name are on the disk before it returns; a run that
// saves many files leaves that to one sync of the file system at its end. error, when given,
// takes the errno of a failure (0 where the system gave none).
CopyResult CopyRangeToNewFile(const ScannedFile& from, const std::string& name, int64_t start,
                              int64_t length, bool replace = false, bool durable = true,
                              int* error = nullptr);

}  // namespace delvaro
