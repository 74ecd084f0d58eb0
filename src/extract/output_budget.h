// How much a run may write: by default 4 x the bytes of the files whose finds it has been handed,
// and never so much that the output's file system keeps less than a margin free. Overlapping
// finds that each run to the end of a file could otherwise fill a disk from a small input.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "extract/find_sink.h"

namespace delvaro {

class OutputBudget {
public:
    // A limit given on the command line, or none for the default.
    explicit OutputBudget(std::optional<int64_t> limit = {}) : fixed_(limit) {}

    // The file a find came from: its size counts once toward the default limit.
    void Saw(const ScannedFile& file);
    // True when bytes more may be written into the directory.
    bool Allows(int64_t bytes, const std::string& directory) const;
    void Wrote(int64_t bytes) { written_ += bytes; }

    int64_t Limit() const;
    int64_t Written() const { return written_; }

private:
    std::optional<int64_t> fixed_;
    int64_t scanned_ = 0;
    std::string lastPath_;
    int64_t written_ = 0;
};

// "1000", "64K", "500M", "2G", "1T" (the suffixes count in 1024s); none for anything else or a
// value of 2^63 or more.
std::optional<int64_t> ParseByteCount(const std::string& text);

}  // namespace delvaro
