// Finds that lie wholly inside an earlier find of the same file: an Exif thumbnail inside its
// JPEG, the frames of a movie, the songs of a catalogue, a stream inside a sound. Such a find is a
// part of its host, not a file of its own to save beside it; a listing leaves it out unless asked
// for, and names its host where it lists it.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "detect/detector_support.h"

namespace delvaro {

class NestedFinds {
public:
    // listNested: nested finds are listed too, each with its host.
    explicit NestedFinds(bool listNested = false) : listNested_(listNested) {}

    struct Verdict {
        bool listed = true;
        std::optional<int64_t> inside;  // the offset of the innermost host; none for none
    };
    // Of a find that every other choice of the listing lets through, in the order the scan hands
    // them on: it is hidden, and counted as left out, when it lies inside a host rated no lower
    // than itself. A find rated higher than every host around it is a file of its own: a doubtful
    // host must hide no real file.
    Verdict Judge(const Find& find);
    // A find listed and kept (saved, or in a listing, one that would be): it hosts the later ones
    // inside it, unless its length is only the rest of the data, which may well hold real files.
    void Host(const Find& find);
    // A new file: nothing of the last one hosts its finds.
    void BeginFile() { hosts_.clear(); }
    // The nested finds left out.
    int64_t LeftOut() const { return leftOut_; }

private:
    struct Range {
        int64_t start;
        int64_t end;
        Confidence confidence;
    };
    std::optional<int64_t> HostOf(const Find& find);

    bool listNested_;
    int64_t leftOut_ = 0;
    std::vector<Range> hosts_;  // the kept finds that later ones may lie inside
};

}  // namespace delvaro
