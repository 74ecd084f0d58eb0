// IFF containers (big-endian): bitmaps, paint-program animations, extended MIDI songs, 8-bit
// voices and audio interchange files, sized by the FORM chunk.
#include <array>
#include <string>
#include <string_view>

#include "detect/detectors.h"
#include "detect/media/chunk_walk.h"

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

// Every form: its type four characters, and its chunks filling it (else a known kind is medium,
// one not known low). A bitmap: the header BMHD first, width and height not 0, 1 to 8, 24 or 32
// planes, a masking of 0 to 3 and a compression of 0 to 2 (else low; BMHD not first: medium).
struct BitmapHeader {
    be16 width;
    be16 height;
    be16 x, y;
    uint8_t planes;
    uint8_t masking;
    uint8_t compression;
    uint8_t pad;
    be16 transparent;
    uint8_t xAspect, yAspect;
    be16 pageWidth, pageHeight;
};
static_assert(sizeof(BitmapHeader) == 20 && offsetof(BitmapHeader, planes) == 8);

// An 8-bit voice: its VHDR with a sample rate not 0 and a compression of 0 or 1 (else low), an
// octave count of 1 to 8 and a volume up to 1.0 (else medium), and a BODY (else medium).
struct VoiceHeader {
    be32 oneShotHiSamples;
    be32 repeatHiSamples;
    be32 samplesPerHiCycle;
    be16 samplesPerSec;
    uint8_t octaves;
    uint8_t compression;
    be32 volume;  // 16.16 fixed point
};
static_assert(sizeof(VoiceHeader) == 20 && offsetof(VoiceHeader, octaves) == 14);

// An audio interchange file: its COMM with 1 to 64 channels, 1 to 32 bits a sample and a sample
// rate of 1 Hz to 1 MHz (else low), and an SSND where it counts frames (else medium).
struct CommonChunk {
    be16 channels;
    be32 sampleFrames;
    be16 sampleSize;
    be16 rateExponent;  // of an 80-bit extended number, its sign the top bit
    uint8_t rateMantissa[8];
};
static_assert(sizeof(CommonChunk) == 18);

// An animation: a FORM first (its first picture), else medium.
void RateIff(const FileView& file, const IffHeader& h, Find& find) {
    if (!IsChunkId(h.formType)) {
        find.Doubt(Confidence::Low, "form type is not four characters");
        return;
    }
    const bool known = find.format != FormatId::UnknownIff;
    std::array<std::string_view, 2> wanted{};
    if (find.format == FormatId::Svx8) wanted = {"VHDR", "BODY"};
    if (find.format == FormatId::Aiff) wanted = {"COMM", "SSND"};
    const ChunkWalk walk = WalkChunks(file, find.start, find.length, true, wanted);
    if (!walk.fills) {
        find.Doubt(known ? Confidence::Medium : Confidence::Low, "chunks do not fill the form");
    }
    char first[4] = {};
    file.Read(find.start + 12, first);
    const std::string_view firstId(first, sizeof first);
    switch (find.format) {
        case FormatId::Lbm: {
            BitmapHeader b;
            if (firstId != "BMHD" || !file.Read(find.start + 20, b)) {
                find.Doubt(Confidence::Medium, "no bitmap header first");
                break;
            }
            if (b.width == 0 || b.height == 0) find.Doubt(Confidence::Low, "width or height 0");
            if ((b.planes == 0 || b.planes > 8) && b.planes != 24 && b.planes != 32) {
                find.Doubt(Confidence::Low, "plane count out of range");
            }
            if (b.masking > 3 || b.compression > 2) {
                find.Doubt(Confidence::Low, "masking or compression unknown");
            }
            break;
        }
        case FormatId::Svx8: {
            VoiceHeader v;
            if (walk.at[0] < 0 || walk.size[0] < sizeof v ||
                !file.Read(find.start + walk.at[0] + 8, v)) {
                find.Doubt(Confidence::Medium, "no voice header");
                break;
            }
            if (v.samplesPerSec == 0 || v.compression > 1) {
                find.Doubt(Confidence::Low, "sample rate 0 or compression unknown");
            }
            if (v.octaves == 0 || v.octaves > 8 || v.volume > 0x10000) {
                find.Doubt(Confidence::Medium, "octaves or volume out of range");
            }
            if (walk.at[1] < 0) find.Doubt(Confidence::Medium, "no BODY chunk");
            break;
        }
        case FormatId::Aiff: {
            CommonChunk c;
            if (walk.at[0] < 0 || walk.size[0] < sizeof c ||
                !file.Read(find.start + walk.at[0] + 8, c)) {
                find.Doubt(Confidence::Medium, "no COMM chunk");
                break;
            }
            // 2^0 to 2^20 Hz: exponents from the bias 16383 on.
            if (c.channels == 0 || c.channels > 64 || c.sampleSize == 0 || c.sampleSize > 32 ||
                c.rateExponent < 16383 || c.rateExponent > 16383 + 20) {
                find.Doubt(Confidence::Low, "channels, sample size or rate out of range");
            }
            if (walk.at[1] < 0 && c.sampleFrames != 0) find.Doubt(Confidence::Medium, "no SSND chunk");
            break;
        }
        case FormatId::DeluxePaintAnim:
            if (firstId != "FORM") find.Doubt(Confidence::Medium, "no picture first");
            break;
        default:
            break;
    }
}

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
        Find find{m.position, length, FormatId::UnknownIff, "", std::string(formType)};
        RateIff(m.file, h, find);
        return find;
    }
    std::string detail;
    if (kind->format == FormatId::Lbm) {
        // Whatever chunk stands there; a bitmap too short to hold it is no find.
        BitmapSize bitmap;
        if (!m.file.Read(m.position + BitmapSizeOffset, bitmap)) return {};
        detail = Resolution(bitmap.width, bitmap.height);
    }
    Find find{m.position, length, kind->format, detail};
    RateIff(m.file, h, find);
    return find;
}

}  // namespace delvaro
