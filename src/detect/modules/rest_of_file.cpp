// Modules whose length is not worked out: a find runs from its signature to the end of the
// scanned file, whatever follows the module.
#include <cstddef>
#include <string_view>

#include "detect/detectors.h"

namespace delvaro {

namespace {

struct AmfHeader {
    char magic[3];  // "AMF"
    uint8_t version;
    char title[30];
};
static_assert(sizeof(AmfHeader) == 34 && offsetof(AmfHeader, title) == 4);

// "FAR" or "GDM", 0xFE, then the title.
template <size_t TitleWidth>
struct TaggedTitle {
    char magic[4];
    char title[TitleWidth];
};
static_assert(sizeof(TaggedTitle<40>) == 44 && offsetof(TaggedTitle<40>, title) == 4);

struct UltHeader {
    char magic[15];  // "MAS_UTrack_V00" and the version digit
    char title[32];
};
static_assert(sizeof(UltHeader) == 47 && offsetof(UltHeader, title) == 15);

int64_t RestOfFile(const Match& m) { return m.file.Size() - m.position; }

}  // namespace

std::optional<Find> DetectAmf(const Match& m) {
    AmfHeader h;
    if (!m.file.Read(m.position, h)) return {};
    if (h.version > 20) return {};
    return Find{m.position, RestOfFile(m), "AMF File", "AMF", Title(h.title)};
}

std::optional<Find> DetectFar(const Match& m) {
    TaggedTitle<40> h;
    if (!m.file.Read(m.position, h)) return {};
    return Find{m.position, RestOfFile(m), "Farandole File", "FAR", Title(h.title)};
}

std::optional<Find> DetectGdm(const Match& m) {
    TaggedTitle<32> h;
    if (!m.file.Read(m.position, h)) return {};
    return Find{m.position, RestOfFile(m), "GDM File", "GDM", Title(h.title)};
}

std::optional<Find> DetectMxm(const Match& m) {
    if (!EndsInside(m.file, m.position, RestOfFile(m))) return {};
    return Find{m.position, RestOfFile(m), "MXM File", "MXM", ""};
}

std::optional<Find> DetectUlt(const Match& m) {
    UltHeader h;
    if (!m.file.Read(m.position, h)) return {};
    // UltraTracker wrote the versions 1 to 4 of its format, all with the same header.
    const std::string_view magic(h.magic, sizeof h.magic);
    if (magic.substr(0, 14) != "MAS_UTrack_V00" || magic[14] < '1' || magic[14] > '4') return {};
    return Find{m.position, RestOfFile(m), "UltraTracker File", "ULT", Title(h.title)};
}

std::optional<Find> DetectUni(const Match& m) {
    uint8_t version;
    if (!m.file.Read(m.position + 3, version)) return {};
    if (version < '0' || version > '9') return {};
    return Find{m.position, RestOfFile(m), "UniMOD File", "UNI", ""};
}

std::optional<Find> DetectAms(const Match& m) {
    char magic[8];
    if (!m.file.Read(m.position, magic)) return {};
    if (std::string_view(magic, sizeof magic) != "Extreme0") return {};
    return Find{m.position, RestOfFile(m), "Extreme Tracker Module", "AMS", ""};
}

}  // namespace delvaro
