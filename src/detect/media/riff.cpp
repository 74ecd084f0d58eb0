// RIFF containers: wave sounds, sound font banks, videos and digital sound modules, sized by the
// top-level chunk; little-endian sizes.
#include <cstddef>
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

// A form whose chunks the walk could not follow has only its size and type for it.
void DoubtUnwalkedLength(const ChunkWalk& walk, Find& find) {
    if (!walk.fills && find.length > UnconfirmedLengthLimit) {
        find.Doubt(Confidence::Low, "chunks do not fill a form of over 4 MiB");
    }
}

void RateWave(const FileView& file, const ChunkWalk& walk, Find& find) {
    DoubtUnwalkedLength(walk, find);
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

// A video: the header list "hdrl" first (else medium). Over 4 MiB, chunks that do not fill it
// leave the size field alone to vouch for it (low).
void RateAvi(const FileView& file, const ChunkWalk& walk, Find& find) {
    DoubtUnwalkedLength(walk, find);
    if (!ListFirst(file, find, "hdrl")) find.Doubt(Confidence::Medium, "no header list first");
}

// A sound font: the list "INFO" first (else medium); low as a video over 4 MiB.
void RateSoundFont(const FileView& file, const ChunkWalk& walk, Find& find) {
    DoubtUnwalkedLength(walk, find);
    if (!ListFirst(file, find, "INFO")) find.Doubt(Confidence::Medium, "no INFO list first");
}

// A digital sound module: its song header "SONG" first (else medium), with at most 128 orders,
// 256 samples and 256 patterns and 1 to 16 tracks (else low); an "INST" chunk where it counts
// samples and a "PATT" where it counts patterns (else medium).
struct DsmSong {
    char name[28];
    le16 version;
    le16 flags;
    le16 orderPosition;
    le16 restart;
    le16 orders;
    le16 samples;
    le16 patterns;
    le16 tracks;
    uint8_t globalVolume, masterVolume, tempo, bpm;
    uint8_t channelMap[16];
    uint8_t orderList[128];
};
static_assert(sizeof(DsmSong) == 192 && offsetof(DsmSong, orders) == 36);

void RateDsm(const FileView& file, const ChunkWalk& walk, Find& find) {
    DoubtUnwalkedLength(walk, find);
    struct {
        char id[4];
        le32 size;
        DsmSong song;
    } first;
    if (!file.Read(find.start + 12, first) || std::memcmp(first.id, "SONG", 4) != 0 ||
        first.size < sizeof first.song) {
        find.Doubt(Confidence::Medium, "no song header first");
        return;
    }
    const DsmSong& s = first.song;
    if (s.orders > 128 || s.samples > 256 || s.patterns > 256 || s.tracks == 0 || s.tracks > 16) {
        find.Doubt(Confidence::Low, "orders, samples, patterns or tracks out of range");
    }
    if ((s.samples != 0 && walk.at[0] < 0) || (s.patterns != 0 && walk.at[1] < 0)) {
        find.Doubt(Confidence::Medium, "no INST or PATT chunk for the song's counts");
    }
}

constexpr FormKind RiffKinds[] = {
    // Readers take the data chunk whole where it reaches past the form's size.
    {"WAVE", FormatId::Wave, {"fmt ", "data"}, nullptr, RateWave, 1},
    {"sfbk", FormatId::SoundFont, {}, nullptr, RateSoundFont},
    {"AVI ", FormatId::Avi, {}, nullptr, RateAvi},
    {"DSMF", FormatId::Dsm, {"INST", "PATT"}, nullptr, RateDsm},
};

}  // namespace

std::optional<Find> DetectRiff(const Match& m) {
    return DetectChunkForm(m, {ByteOrder::Little, RiffKinds, FormatId::UnknownRiff});
}

}  // namespace delvaro
