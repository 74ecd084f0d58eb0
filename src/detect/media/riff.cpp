// RIFF containers: wave sounds, sound font banks, videos and digital sound modules, sized by the
// top-level chunk.
#include <string>
#include <string_view>

#include "detect/detectors.h"
#include "detect/media/chunk_walk.h"

namespace delvaro {

namespace {

struct RiffHeader {
    char id[4];  // "RIFF"
    sle32 size;  // everything behind this field
    char formType[4];
};
static_assert(sizeof(RiffHeader) == 12 && offsetof(RiffHeader, formType) == 8);

// Every form: its type four characters, and its chunks filling it (else a known kind is medium,
// one not known low). A wave: its "fmt " with 1 to 256 channels, a sample rate of 1 Hz to 10 MHz
// and a block alignment not 0 (else low); for PCM, 1 to 64 bits a sample and a block as wide as a
// sample of every channel (else medium); a "data" chunk (else medium). A video: the header list
// "hdrl" first; a sound font: the list "INFO" first (else medium).
struct WaveFormat {
    le16 formatTag;  // 1: PCM
    le16 channels;
    le32 sampleRate;
    le32 byteRate;
    le16 blockAlign;
    le16 bitsPerSample;
};
static_assert(sizeof(WaveFormat) == 16);

void RateRiff(const FileView& file, const RiffHeader& h, Find& find) {
    if (!IsChunkId(h.formType)) {
        find.Doubt(Confidence::Low, "form type is not four characters");
        return;
    }
    const bool known = find.format != FormatId::UnknownRiff;
    const ChunkWalk walk = WalkChunks(file, find.start, find.length, false, {"fmt ", "data"});
    if (!walk.fills) {
        find.Doubt(known ? Confidence::Medium : Confidence::Low, "chunks do not fill the form");
    }
    char first[12] = {};
    file.Read(find.start + 12, first);
    const std::string_view firstList(first, sizeof first);
    if (find.format == FormatId::Wave) {
        WaveFormat f;
        if (walk.at[0] < 0 || walk.size[0] < sizeof f ||
            !file.Read(find.start + walk.at[0] + 8, f)) {
            find.Doubt(Confidence::Medium, "no format chunk");
            return;
        }
        if (f.channels == 0 || f.channels > 256 || f.sampleRate == 0 ||
            f.sampleRate > 10'000'000 || f.blockAlign == 0) {
            find.Doubt(Confidence::Low, "channels, sample rate or block size out of range");
        }
        if (f.formatTag == 1 && (f.bitsPerSample == 0 || f.bitsPerSample > 64 ||
                                 f.blockAlign != f.channels * ((f.bitsPerSample + 7) / 8))) {
            find.Doubt(Confidence::Medium, "sample size and block size disagree");
        }
        if (walk.at[1] < 0) find.Doubt(Confidence::Medium, "no data chunk");
    } else if (find.format == FormatId::Avi) {
        if (firstList.substr(0, 4) != "LIST" || firstList.substr(8) != "hdrl") {
            find.Doubt(Confidence::Medium, "no header list first");
        }
    } else if (find.format == FormatId::SoundFont) {
        if (firstList.substr(0, 4) != "LIST" || firstList.substr(8) != "INFO") {
            find.Doubt(Confidence::Medium, "no INFO list first");
        }
    }
}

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
        if (kind.formType != formType) continue;
        Find find{m.position, length, kind.format};
        if (kind.format != FormatId::Dsm) RateRiff(m.file, h, find);  // rated with the modules
        return find;
    }
    Find find{m.position, length, FormatId::UnknownRiff, "", std::string(formType)};
    RateRiff(m.file, h, find);
    return find;
}

}  // namespace delvaro
