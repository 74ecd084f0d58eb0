// RIFF containers: wave sounds, sound font banks, videos and digital sound modules, sized by the
// top-level chunk.
#include <string>
#include <string_view>

#include "detect/detectors.h"

namespace delvaro {

namespace {

struct RiffHeader {
    char id[4];  // "RIFF"
    sle32 size;  // everything behind this field
    char formType[4];
};
static_assert(sizeof(RiffHeader) == 12 && offsetof(RiffHeader, formType) == 8);

}  // namespace

std::optional<Find> DetectRiff(const Match& m) {
    RiffHeader h;
    if (!m.file.Read(m.position, h)) return {};
    // A negative size is no container, also where adding the 8 bytes would leave a length of 1 to
    // 7 bytes, shorter than the size field itself.
    if (h.size.value() < 0) return {};
    const int64_t length = int64_t{h.size.value()} + 8;
    if (!EndsInside(m.file, m.position, length)) return {};

    const std::string_view formType(h.formType, sizeof h.formType);
    struct Kind {
        std::string_view formType;
        FormatId format;
    };
    static constexpr Kind kinds[] = {
        {"WAVE", FormatId::Wave},
        {"sfbk", FormatId::SoundFont},
        {"AVI ", FormatId::Avi},
        {"DSMF", FormatId::Dsm},
    };
    for (const Kind& kind : kinds) {
        if (kind.formType == formType) return Find{m.position, length, kind.format};
    }
    return Find{m.position, length, FormatId::UnknownRiff, "", std::string(formType)};
}

}  // namespace delvaro
