// IFF containers (big-endian): bitmaps, paint-program animations, extended MIDI songs, 8-bit
// voices and audio interchange files, sized by the FORM chunk.
#include <string>
#include <string_view>

#include "detect/detectors.h"

namespace delvaro {

namespace {

struct IffHeader {
    char id[4];  // "FORM"
    sbe32 size;  // everything behind this field
    char formType[4];
};
static_assert(sizeof(IffHeader) == 12 && offsetof(IffHeader, formType) == 8);

// In a bitmap whose first chunk is its header, that header's first two fields.
struct BitmapSize {
    be16 width;
    be16 height;
};
static_assert(sizeof(BitmapSize) == 4);
constexpr int64_t BitmapSizeOffset = 20;

}  // namespace

std::optional<Find> DetectIff(const Match& m) {
    IffHeader h;
    if (!m.file.Read(m.position, h)) return {};
    // A negative size is no container, also where adding the 8 bytes would leave a length of 1 to
    // 7 bytes, shorter than the size field itself. No pad byte is added for an odd size.
    if (h.size.value() < 0) return {};
    const int64_t length = int64_t{h.size.value()} + 8;
    if (!EndsInside(m.file, m.position, length)) return {};

    const std::string_view formType(h.formType, sizeof h.formType);
    struct Kind {
        std::string_view formType;
        FormatId format;
    };
    static constexpr Kind kinds[] = {
        {"ILBM", FormatId::Lbm},
        {"PBM ", FormatId::Lbm},
        {"ANBM", FormatId::DeluxePaintAnim},
        {"ANIM", FormatId::DeluxePaintAnim},
        {"XMID", FormatId::Xmi},
        {"8SVX", FormatId::Svx8},
        {"AIFF", FormatId::Aiff},
    };
    const Kind* kind = nullptr;
    for (const Kind& k : kinds) {
        if (k.formType == formType) {
            kind = &k;
            break;
        }
    }
    if (kind == nullptr) {
        return Find{m.position, length, FormatId::UnknownIff, "", std::string(formType)};
    }
    std::string detail;
    if (kind->format == FormatId::Lbm) {
        // Whatever chunk stands there; a bitmap too short to hold it is no find.
        BitmapSize bitmap;
        if (!m.file.Read(m.position + BitmapSizeOffset, bitmap)) return {};
        detail = Resolution(bitmap.width, bitmap.height);
    }
    return Find{m.position, length, kind->format, detail};
}

}  // namespace delvaro
