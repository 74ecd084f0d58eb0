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
    // them on. A listed find hosts the later ones inside it, unless its length is only the rest
    // of the data: a false or doubtful extent must hide no real file.
    Verdict Judge(const Find& find);
    // A new file: nothing of the last one hosts its finds.
    void BeginFile() { hosts_.clear(); }
    // The nested finds left out.
    int64_t LeftOut() const { return leftOut_; }

private:
    struct Range {
        int64_t start;
        int64_t end;
    };
    std::optional<int64_t> HostOf(const Find& find);
    void Listed(const Find& find);

    bool listNested_;
    int64_t leftOut_ = 0;
    std::vector<Range> hosts_;  // the listed finds that later ones may lie inside
};

}  // namespace delvaro
