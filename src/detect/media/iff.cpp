// IFF containers: bitmaps, paint-program animations, extended MIDI songs, 8-bit voices and audio
// interchange files, sized by the FORM chunk; big-endian sizes.
#include <cstring>
#include <optional>
#include <string>

#include "detect/detectors.h"
#include "detect/media/chunk_walk.h"

namespace delvaro {

namespace {

// In a bitmap whose first chunk is its header, that header's first two fields.
struct BitmapSize {
    be16 width;
    be16 height;
};
static_assert(sizeof(BitmapSize) == 4);
constexpr int64_t BitmapSizeOffset = 20;

// A bitmap: the header BMHD first, width and height not 0, 1 to 8, 24 or 32 planes, a masking of
// 0 to 3 and a compression of 0 to 2 (else low; BMHD not first: medium).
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
// rate of 1 Hz to 1 MHz (else low), and an SSND where it counts frames (else medium). The
// compressed kind (form type AIFC) adds to COMM a compression type of four printable characters
// ("NONE", "sowt", "ulaw"...) and its name (else medium).
struct CommonChunk {
    be16 channels;
    be32 sampleFrames;
    be16 sampleSize;
    be16 rateExponent;  // of an 80-bit extended number, its sign the top bit
    uint8_t rateMantissa[8];
};
static_assert(sizeof(CommonChunk) == 18);
constexpr int64_t CompressionTypeSize = 4;

// Whether the form's first chunk has the identifier.
bool FirstChunkIs(const FileView& file, const Find& find, const char (&id)[5]) {
    char first[4] = {};
    file.Read(find.start + 12, first);
    return std::memcmp(first, id, 4) == 0;
}

// A form whose chunks the walk could not follow has only its size and type for it: "FORM" and a
// type stand in the code of the programs that read them, the size behind running to hundreds of
// MiB.
void DoubtUnwalkedLength(const ChunkWalk& walk, Find& find) {
    if (!walk.fills && find.length > UnconfirmedLengthLimit) {
        find.Doubt(Confidence::Low, "chunks do not fill a form of over 4 MiB");
    }
}

void RateBitmap(const FileView& file, const ChunkWalk& walk, Find& find) {
    DoubtUnwalkedLength(walk, find);
    BitmapHeader b;
    if (!FirstChunkIs(file, find, "BMHD") || !file.Read(find.start + 20, b)) {
        find.Doubt(Confidence::Medium, "no bitmap header first");
        return;
    }
    if (b.width == 0 || b.height == 0) find.Doubt(Confidence::Low, "width or height 0");
    if ((b.planes == 0 || b.planes > 8) && b.planes != 24 && b.planes != 32) {
        find.Doubt(Confidence::Low, "plane count out of range");
    }
    if (b.masking > 3 || b.compression > 2) {
        find.Doubt(Confidence::Low, "masking or compression unknown");
    }
}

// Whatever chunk stands there; a bitmap too short to hold it is no find.
std::optional<std::string> BitmapResolution(const FileView& file, int64_t start) {
    BitmapSize bitmap;
    if (!file.Read(start + BitmapSizeOffset, bitmap)) return {};
    return Resolution(bitmap.width, bitmap.height);
}

void RateVoice(const FileView& file, const ChunkWalk& walk, Find& find) {
    DoubtUnwalkedLength(walk, find);
    VoiceHeader v;
    if (walk.at[0] < 0 || walk.size[0] < sizeof v || !file.Read(find.start + walk.at[0] + 8, v)) {
        find.Doubt(Confidence::Medium, "no voice header");
        return;
    }
    if (v.samplesPerSec == 0 || v.compression > 1) {
        find.Doubt(Confidence::Low, "sample rate 0 or compression unknown");
    }
    if (v.octaves == 0 || v.octaves > 8 || v.volume > 0x10000) {
        find.Doubt(Confidence::Medium, "octaves or volume out of range");
    }
    if (walk.at[1] < 0) find.Doubt(Confidence::Medium, "no BODY chunk");
}

void RateAudio(const FileView& file, const ChunkWalk& walk, Find& find) {
    DoubtUnwalkedLength(walk, find);
    CommonChunk c;
    if (walk.at[0] < 0 || walk.size[0] < sizeof c || !file.Read(find.start + walk.at[0] + 8, c)) {
        find.Doubt(Confidence::Medium, "no COMM chunk");
        return;
    }
    // 2^0 to 2^20 Hz: exponents from the bias 16383 on.
    if (c.channels == 0 || c.channels > 64 || c.sampleSize == 0 || c.sampleSize > 32 ||
        c.rateExponent < 16383 || c.rateExponent > 16383 + 20) {
        find.Doubt(Confidence::Low, "channels, sample size or rate out of range");
    }
    if (walk.at[1] < 0 && c.sampleFrames != 0) find.Doubt(Confidence::Medium, "no SSND chunk");
}

void RateCompressedAudio(const FileView& file, const ChunkWalk& walk, Find& find) {
    RateAudio(file, walk, find);
    if (walk.at[0] < 0 || walk.size[0] < sizeof(CommonChunk)) return;  // doubted already
    char type[CompressionTypeSize];
    if (walk.size[0] < sizeof(CommonChunk) + CompressionTypeSize ||
        !file.Read(find.start + walk.at[0] + 8 + int64_t{sizeof(CommonChunk)}, type)) {
        find.Doubt(Confidence::Medium, "no compression type in COMM");
        return;
    }
    for (const char c : type) {
        if (c < 0x20 || c > 0x7E) {
            find.Doubt(Confidence::Medium, "compression type not printable");
            return;
        }
    }
}

// An animation: a FORM first (its first picture), else medium.
void RateAnimation(const FileView& file, const ChunkWalk& walk, Find& find) {
    DoubtUnwalkedLength(walk, find);
    if (!FirstChunkIs(file, find, "FORM")) find.Doubt(Confidence::Medium, "no picture first");
}

constexpr FormKind IffKinds[] = {
    {"ILBM", FormatId::Lbm, {}, BitmapResolution, RateBitmap},
    {"PBM ", FormatId::Lbm, {}, BitmapResolution, RateBitmap},
    {"ANBM", FormatId::DeluxePaintAnim, {}, nullptr, RateAnimation},
    {"ANIM", FormatId::DeluxePaintAnim, {}, nullptr, RateAnimation},
    {"XMID", FormatId::Xmi},
    {"8SVX", FormatId::Svx8, {"VHDR", "BODY"}, nullptr, RateVoice},
    {"AIFF", FormatId::Aiff, {"COMM", "SSND"}, nullptr, RateAudio},
    {"AIFC", FormatId::Aiff, {"COMM", "SSND"}, nullptr, RateCompressedAudio},
};

}  // namespace

std::optional<Find> DetectIff(const Match& m) {
    return DetectChunkForm(m, {ByteOrder::Big, IffKinds, FormatId::UnknownIff});
}

}  // namespace delvaro
