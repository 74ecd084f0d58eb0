// The copy of one byte range of the scanned file into a new file.
#pragma once

#include <cstdint>
#include <string>

namespace delvaro {

inline constexpr int MaximumNameLength = 62;

// Names the output file (automatically as <savedCount>.<extension>, or as the user types it),
// deals with an existing file of that name, checks the free space and copies the range in
// 32768-byte blocks with the save progress row. Only the bytes that exist in the scanned file are
// copied. A failed write removes the partial file and says so.
void SaveExtract(const std::string& extension, int64_t start, int64_t length);

// How many bytes of the range exist in the scanned file.
int64_t ExistingLength(int64_t start, int64_t length);

enum class CopyResult { Saved, NoSpace, CannotCreate, ReadError, WriteError };
// Checks the free space, creates the file (never over an existing one) and copies the bytes of the
// range that exist, with the save progress row. A failed copy leaves no file behind.
CopyResult CopyRangeToNewFile(const std::string& name, int64_t start, int64_t length);

}  // namespace delvaro
