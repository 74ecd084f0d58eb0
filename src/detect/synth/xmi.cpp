// XMI songs as one file: a directory form whose catalogue of songs follows it. Every other form
// is the IFF detector's, a lone song among them.
#include <optional>
#include <string_view>

#include "detect/detectors.h"

namespace delvaro {

namespace {

// A FORM or CAT chunk's first bytes (big-endian, as in every IFF file).
struct GroupHead {
    char id[4];
    be32 size;  // everything behind this field
    char type[4];
};
static_assert(sizeof(GroupHead) == 12);

// The directory's one chunk: "INFO", its size (2), the number of songs in the catalogue.
struct XmiInfo {
    char id[4];
    be32 size;
    le16 songs;
};
static_assert(sizeof(XmiInfo) == 10);

}  // namespace

// "FORM" of type "XDIR", then a "CAT " of type "XMID" right behind it (behind its pad byte where
// its size is odd): the two are the file. Without such a catalogue the form is an IFF find.
std::optional<Find> DetectForm(const Match& m) {
    const int64_t start = m.position;
    GroupHead directory, catalogue;
    if (!m.file.Read(start, directory) || std::string_view(directory.type, 4) != "XDIR") {
        return DetectIff(m);
    }
    const int64_t size = directory.size;
    const auto isCatalogue = [&](int64_t where) {
        return m.file.Read(where, catalogue) && std::string_view(catalogue.id, 4) == "CAT " &&
               std::string_view(catalogue.type, 4) == "XMID";
    };
    int64_t at = start + 8 + size + (size & 1);
    if (!isCatalogue(at)) {
        // Some writers leave out the pad byte of an odd directory.
        if ((size & 1) == 0 || !isCatalogue(at - 1)) return DetectIff(m);
        --at;
    }
    const int64_t length = at + 8 + int64_t{catalogue.size.value()} - start;
    if (!EndsInside(m.file, start, length)) return DetectIff(m);
    Find find{start, length, FormatId::Xmi};
    // A real directory counts its songs in its first chunk, and the catalogue opens with one.
    XmiInfo info;
    GroupHead song;
    if (!m.file.Read(start + 12, info) || std::string_view(info.id, 4) != "INFO" ||
        info.songs == 0) {
        find.Doubt(Confidence::Medium, "no song count in the directory");
    }
    if (!m.file.Read(at + 12, song) || std::string_view(song.id, 4) != "FORM" ||
        std::string_view(song.type, 4) != "XMID") {
        find.Doubt(Confidence::Medium, "the catalogue does not open with a song");
    }
    return find;
}

}  // namespace delvaro
