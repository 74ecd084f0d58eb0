// RIFF containers: wave sounds, sound font banks, videos and digital sound modules, sized by the
// top-level chunk; little-endian sizes.
#include <cstring>

#include "detect/detectors.h"
#include "detect/media/chunk_walk.h"

namespace delvaro {

namespace {

// A wave: its "fmt " with 1 to 256 channels, a sample rate of 1 Hz to 10 MHz and a block
// alignment not 0 (else low); for PCM, 1 to 64 bits a sample and a block as wide as a sample of
// every channel (else medium); a "data" chunk (else medium). Some writers leave the byte rate and
// the block alignment 0: for PCM and float samples of 1 to 64 bits readers work the block out
// from the channels and the sample size, and so a block of 0 is no fault there. A wave of over
// 4 MiB whose chunks do not fill it is low: "RIFF" and "WAVE" stand in the strings of the programs
// that read them, the size between them a few letters.
struct WaveFormat {
    le16 formatTag;  // 1: PCM, 3: float
    le16 channels;
    le32 sampleRate;
    le32 byteRate;
    le16 blockAlign;
    le16 bitsPerSample;
};
static_assert(sizeof(WaveFormat) == 16);

void RateWave(const FileView& file, const ChunkWalk& walk, Find& find) {
    if (!walk.fills && find.length > UnconfirmedLengthLimit) {
        find.Doubt(Confidence::Low, "chunks do not fill a form of over 4 MiB");
    }
    WaveFormat f;
    if (walk.at[0] < 0 || walk.size[0] < sizeof f || !file.Read(find.start + walk.at[0] + 8, f)) {
        find.Doubt(Confidence::Medium, "no format chunk");
        return;
    }
    const bool linear = f.formatTag == 1 || f.formatTag == 3;
    const bool sampleSized = f.bitsPerSample >= 1 && f.bitsPerSample <= 64;
    const bool blockGiven = f.blockAlign != 0 || (linear && sampleSized);
    if (f.channels == 0 || f.channels > 256 || f.sampleRate == 0 || f.sampleRate > 10'000'000 ||
        !blockGiven) {
        find.Doubt(Confidence::Low, "channels, sample rate or block size out of range");
    }
    if (f.formatTag == 1 &&
        (!sampleSized ||
         (f.blockAlign != 0 && f.blockAlign != f.channels * ((f.bitsPerSample + 7) / 8)))) {
        find.Doubt(Confidence::Medium, "sample size and block size disagree");
    }
    if (walk.at[1] < 0) find.Doubt(Confidence::Medium, "no data chunk");
}

// Whether the form's first chunk is a list of the type.
bool ListFirst(const FileView& file, const Find& find, const char (&type)[5]) {
    char first[12] = {};
    file.Read(find.start + 12, first);
    return std::memcmp(first, "LIST", 4) == 0 && std::memcmp(first + 8, type, 4) == 0;
}

// A video: the header list "hdrl" first (else medium).
void RateAvi(const FileView& file, const ChunkWalk&, Find& find) {
    if (!ListFirst(file, find, "hdrl")) find.Doubt(Confidence::Medium, "no header list first");
}

// A sound font: the list "INFO" first (else medium).
void RateSoundFont(const FileView& file, const ChunkWalk&, Find& find) {
    if (!ListFirst(file, find, "INFO")) find.Doubt(Confidence::Medium, "no INFO list first");
}

constexpr FormKind RiffKinds[] = {
    // Readers take the data chunk whole where it reaches past the form's size.
    {"WAVE", FormatId::Wave, {"fmt ", "data"}, nullptr, RateWave, true, 1},
    {"sfbk", FormatId::SoundFont, {}, nullptr, RateSoundFont},
    {"AVI ", FormatId::Avi, {}, nullptr, RateAvi},
    {"DSMF", FormatId::Dsm, {}, nullptr, nullptr, false},  // rated with the modules
};

}  // namespace

std::optional<Find> DetectRiff(const Match& m) {
    return DetectChunkForm(m, {ByteOrder::Little, RiffKinds, FormatId::UnknownRiff});
}

}  // namespace delvaro
