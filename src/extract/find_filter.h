// Which finds a run hands on, as one value: the program's command line, its full screen, the
// library and the Python module all read it, so that a word means one thing in each.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "detect/detector_support.h"
#include "detect/formats.h"

namespace delvaro {

struct FindFilter {
    // Types or extensions ("mod", "S3M"), compared without regard to case; empty for every type.
    std::vector<std::string> types;
    bool excludeTypes = false;  // the list names the ones to leave out
    // Finds rated lower are left out: a run without a person to judge them must not write
    // hundreds of megabytes of noise. The full screen, where a person judges each find, asks
    // about every one unless told otherwise (see AttendedMinConfidence).
    Confidence minConfidence = Confidence::Medium;
    // Finds that lie wholly inside an earlier listed find of their file (a movie's frames, a
    // picture's thumbnail) are parts of it, left out unless asked for: a run must not save each
    // frame of a movie beside the movie. The full screen asks about them all, naming the host.
    bool nested = false;
    // The part of each file that is scanned: windowLength bytes from windowStart on (the rest of
    // the file when negative).
    int64_t windowStart = 0;
    int64_t windowLength = -1;

    // The formats the types let through.
    FormatSet Formats() const;
    bool Windowed() const { return windowStart != 0 || windowLength >= 0; }
    bool operator==(const FindFilter&) const = default;
};

// The least confidence where a person at the keyboard judges the finds and none was asked for.
inline constexpr Confidence AttendedMinConfidence = Confidence::Low;

}  // namespace delvaro
