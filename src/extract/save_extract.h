// The interactive save of a find: its name asked for on the message row, the copy with the save
// progress row, what became of it told.
#pragma once

#include <cstdint>
#include <string>

#include "extract/copy_range.h"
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

}  // namespace delvaro
