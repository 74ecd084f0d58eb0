// How much a run may write: by default 4 x the bytes of the files whose finds it has been handed,
// and never so much that the output's file system keeps less than a margin free. Overlapping
// finds that each run to the end of a file could otherwise fill a disk from a small input. Such
// finds are mostly rated low: once the limit refuses a find, what room is left is kept for high
// ones.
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
    // The output's file system: the bytes it has free, and the margin that a run leaves of them.
    struct Space {
        int64_t free = 0;
        int64_t margin = 0;
    };
    // None where the system does not tell.
    static std::optional<Space> SpaceOf(const std::string& directory);
    // True when bytes more may be written into the directory.
    bool Allows(int64_t bytes, const std::string& directory) const;
    void Wrote(int64_t bytes, Confidence rated = Confidence::High);

    // Whether a find of that many bytes, so rated, may be saved: into the directory, whose free
    // space counts, or with none for a listing, which counts what a save would write. Once one
    // has been refused, only high finds that fit still are, until the limit grows: a lower-rated
    // find could take the room a later high one needs. A refusal is counted.
    bool Admit(int64_t bytes, Confidence rated, const std::string* directory);
    // Whether the last refusal was of a lower-rated find that would have fit: the room it left
    // is kept for high finds.
    bool KeptForHigh() const { return keptForHigh_; }
    // The space of the output's file system when the last refusal was for it (or kept room
    // for high finds after one that was); none when the limit refused it.
    const std::optional<Space>& ShortOfSpace() const { return shortOfSpace_; }

    // The finds refused for the limit.
    struct Refusals {
        int64_t finds = 0;
        int64_t bytes = 0;
        int64_t high = 0;
        // High finds that would have fit but for the bytes of lower-rated ones saved before.
        int64_t crowdedOut = 0;
    };
    const Refusals& Refused() const { return refused_; }
    // Apart from them, the finds refused for the free space, which no limit would save.
    struct SpaceRefusals {
        int64_t finds = 0;
        int64_t bytes = 0;
        Space last;  // at the last of them
    };
    const SpaceRefusals& RefusedForSpace() const { return refusedForSpace_; }

    int64_t Limit() const;
    int64_t Written() const { return written_; }

private:
    std::optional<int64_t> fixed_;
    int64_t scanned_ = 0;
    std::string lastPath_;
    int64_t written_ = 0;
    int64_t writtenBelowHigh_ = 0;
    Refusals refused_;
    SpaceRefusals refusedForSpace_;
    int64_t limitAtRefusal_ = -1;  // the limit when the last find was refused
    bool keptForHigh_ = false;
    bool keepingForSpace_ = false;  // the room is kept for high finds since a refusal for space
    std::optional<Space> shortOfSpace_;
};

// "1000", "64K", "500M", "2G", "1T" (the suffixes count in 1024s); none for anything else or a
// value of 2^63 or more.
std::optional<int64_t> ParseByteCount(const std::string& text);

}  // namespace delvaro
