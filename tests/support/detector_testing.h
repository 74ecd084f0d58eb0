// Helpers for detector tests: filler that begins no signature, body bytes unlike it, and a
// detector called on a byte string as a search would call it.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "detect/detector_support.h"
#include "detect/walk_memo.h"

namespace delvaro::test {

// Bytes in which no signature of the program's table can begin: each byte is 37 more than the
// one before it.
std::string Filler(size_t count);
// Pattern and sample data unlike the filler, so that a range off by a byte shows.
std::string Body(size_t count);
// The bytes with filler before and after them.
std::string Embed(size_t before, const std::string& bytes, size_t after);

// Calls the detector at the position of a file holding exactly these bytes, with the match's
// bytes taken from there; no file, no screen.
std::optional<delvaro::Find> DetectAt(Detector detector, const std::string& fileBytes,
                                      int64_t position);

// A find as the user is told of it: its range, label, extension and detail line, and how sure
// the detector is of it, with its reason whole (empty for a high rating). The rating has no
// default, so that every case that expects a find has to state it.
struct Shown {
    int64_t start = 0;
    int64_t length = 0;
    std::string label;
    std::string extension;
    std::string detail;
    Confidence confidence;
    std::string reason;
    bool operator==(const Shown&) const = default;
};
Shown ShownOf(const delvaro::Find& find);
std::optional<Shown> ShownOf(const std::optional<delvaro::Find>& find);
std::ostream& operator<<(std::ostream& out, const Shown& shown);

// Calls the detector at the position of the view over these bytes as a search would, with the
// scan's memo where one is given.
std::optional<delvaro::Find> DetectWith(Detector detector, const FileView& view,
                                        const std::string& bytes, int64_t position,
                                        WalkMemos* memos);

// Calls the detector at every place the tag stands, alone and with one memo for all the calls,
// forwards (as the scan goes) and backwards: the finds must be the same. Returns the finds of the
// lone calls.
std::vector<std::optional<Shown>> ExpectTheMemoChangesNothing(Detector detector,
                                                              const std::string& bytes,
                                                              const std::string& tag);

// Units of `period` bytes, each made by unit(index), so that a case can vary them.
template <class Unit>
std::string Units(size_t count, size_t period, Unit&& unit) {
    std::string bytes;
    for (size_t k = 0; k < count; ++k) {
        std::string u = unit(k);
        u.resize(period, '\x11');
        bytes += u;
    }
    return bytes;
}

// Fails the test unless the find is rated so, its reason naming the text (none where the text is
// empty).
void ExpectRated(const delvaro::Find& find, Confidence rated, std::string_view reason);

// Fails the test unless the find, where there is one, is a range of at least one byte inside
// the file: what every detector owes any input, however hostile.
void ExpectInsideFile(const std::optional<delvaro::Find>& find, const std::string& fileBytes);

}  // namespace delvaro::test
