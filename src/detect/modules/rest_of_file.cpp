// Modules without a length field. AMF, Farandole, GDM, MXM and UltraTracker are sized by walking
// the structures their headers describe; where a walk cannot establish an end (a field outside
// its format's limits, a walk that leaves the file, a version not walked), the find runs from its
// signature to the end of the scanned file, as it always did, so nothing is lost; such a find is
// low unless its header alone checks out well. UniMOD and Extreme Tracker modules always run to
// the end of the file, and are medium at best.
#include <algorithm>
#include <cstddef>
#include <cstring>
#include <map>
#include <optional>
#include <string_view>
#include <utility>

#include "detect/byte_walk.h"
#include "detect/detectors.h"
#include "detect/modules/chain_memo.h"

namespace delvaro {

namespace {

// Checks: a walked version (1, 8 to 14) whose walk ended inside the file, with at least one
// order, one sample and one track map entry. A walk that fell back to the rest of the file makes
// a find low, as do empty counts.
struct AmfHeader {
    char magic[3];  // "AMF"
    uint8_t version;
    char title[30];
};
static_assert(sizeof(AmfHeader) == 34 && offsetof(AmfHeader, title) == 4);

// The song header as the walk reads it: the title field is 32 bytes, of which the detail line
// shows 30. From version 9 on a channel count follows.
struct AmfSongHeader {
    AmfHeader header;
    char titleEnd[2];
    uint8_t samples;
    uint8_t orders;
    le16 trackMapEntries;
};
static_assert(sizeof(AmfSongHeader) == 40 && offsetof(AmfSongHeader, samples) == 36 &&
              offsetof(AmfSongHeader, trackMapEntries) == 38);

// Sample headers of versions 1 to 9.
struct AmfSample16 {
    uint8_t type;
    char name[32];
    char fileName[13];
    le32 index;  // of the sample's data; 0 for none
    le16 length;
    le16 rate;
    uint8_t volume;
    le16 loopStart;
    le16 loopEnd;
};
static_assert(sizeof(AmfSample16) == 59 && offsetof(AmfSample16, index) == 46 &&
              offsetof(AmfSample16, length) == 50);

// Sample headers of early version 10 files.
struct AmfSampleShort {
    uint8_t type;
    char name[32];
    char fileName[13];
    le32 index;
    le32 length;
    le16 rate;
    uint8_t volume;
    uint8_t unread[2];
};
static_assert(sizeof(AmfSampleShort) == 59 && offsetof(AmfSampleShort, length) == 50);

// Sample headers of later version 10 files and of versions 11 on.
struct AmfSample {
    uint8_t type;
    char name[32];
    char fileName[13];
    le32 index;
    le32 length;
    le16 rate;
    uint8_t volume;
    le32 loopStart;
    le32 loopEnd;
};
static_assert(sizeof(AmfSample) == 65 && offsetof(AmfSample, length) == 50 &&
              offsetof(AmfSample, volume) == 56 && offsetof(AmfSample, loopStart) == 57 &&
              offsetof(AmfSample, loopEnd) == 61);

// "FAR" or "GDM", 0xFE, then the title.
template <size_t TitleWidth>
struct TaggedTitle {
    char magic[4];
    char title[TitleWidth];
};
static_assert(sizeof(TaggedTitle<40>) == 44 && offsetof(TaggedTitle<40>, title) == 4);

// Checks: the end bytes 0x0D 0x0A 0x1A behind the song name (without them the header is not
// walked) and the version 0x10 (Farandole Composer 1.0). Another version makes a find medium; a
// walk that fell back to the rest of the file is low, or medium where both checks hold.
struct FarHeader {
    char magic[4];  // "FAR", 0xFE
    char title[40];
    char eof[3];    // 0x0D 0x0A 0x1A
    le16 headerLength;
    uint8_t version;
    uint8_t settings[46];  // channel switches, tempo, pans and editor state
    le16 messageLength;    // the message follows
};
static_assert(sizeof(FarHeader) == 98 && offsetof(FarHeader, headerLength) == 47 &&
              offsetof(FarHeader, messageLength) == 96);

// Behind the message.
struct FarPatternTable {
    uint8_t orders[256];
    uint8_t patterns;
    uint8_t songLength;
    uint8_t loopTo;
    le16 patternSizes[256];
};
static_assert(sizeof(FarPatternTable) == 771 && offsetof(FarPatternTable, patternSizes) == 259);

struct FarSample {
    char name[32];
    le32 length;
    uint8_t fineTune;
    uint8_t volume;
    le32 loopStart;
    le32 loopEnd;
    uint8_t type;
    uint8_t loopMode;
};
static_assert(sizeof(FarSample) == 48 && offsetof(FarSample, length) == 32);

// Checks: the end bytes 0x0D 0x0A 0x1A behind the musician, the format mark "GMFS", the format
// version 1.0 and the 32 channel pans 0 to 16 (16: surround) or 255 (unused). Without the mark or
// the end bytes a find is low; another version or pans out of range make it medium. A walk that
// fell back to the rest of the file is low, or medium where all checks hold.
struct GdmHeader {
    char magic[4];  // "GDM", 0xFE
    char title[32];
    char musician[32];
    char eof[3];
    char formatId[4];  // "GMFS"
    uint8_t formatVersion[2];
    le16 trackerId;
    uint8_t trackerVersion[2];
    uint8_t pans[32];
    uint8_t globalVolume;
    uint8_t tempo;
    uint8_t bpm;
    le16 originalFormat;
    le32 orderOffset;
    uint8_t lastOrder;  // one less than the orders
    le32 patternOffset;
    uint8_t lastPattern;
    le32 sampleHeaderOffset;
    le32 sampleDataOffset;
    uint8_t lastSample;
    le32 messageOffset;
    le32 messageLength;
    le32 scrollyOffset;
    le16 scrollyLength;
    le32 graphicOffset;
    le16 graphicLength;
};
static_assert(sizeof(GdmHeader) == 157 && offsetof(GdmHeader, orderOffset) == 118 &&
              offsetof(GdmHeader, patternOffset) == 123 &&
              offsetof(GdmHeader, sampleHeaderOffset) == 128 &&
              offsetof(GdmHeader, lastSample) == 136 && offsetof(GdmHeader, messageOffset) == 137 &&
              offsetof(GdmHeader, scrollyOffset) == 145 &&
              offsetof(GdmHeader, graphicOffset) == 151);

struct GdmSample {
    char name[32];
    char fileName[12];
    uint8_t emsHandle;
    le32 length;
    le32 loopStart;
    le32 loopEnd;
    uint8_t flags;
    le16 rate;
    uint8_t volume;
    uint8_t pan;
};
static_assert(sizeof(GdmSample) == 62 && offsetof(GdmSample, length) == 45);

// Checks: 1 to 32 channels, at most 256 orders and patterns and 128 instruments, and every pointer
// between the header and the sample memory (else the header is not used). Channels out of range
// or a find that fell back to the rest of the file make it low.
struct MxmHeader {
    char magic[4];  // "MXM", 0
    le32 orders;
    le32 restart;
    le32 channels;
    le32 patterns;
    le32 instruments;
    uint8_t tempo[2];  // speed and beats per minute
    le16 options;
    le32 sampleStart;  // of the sample memory
    le32 samples8;     // bytes of 8-bit samples
    le32 samples16;    // words of 16-bit samples
    le32 lowPitch;
    le32 highPitch;
    uint8_t pans[32];
    uint8_t orderTable[256];
    le32 instrumentOffsets[128];  // 0 for none
    le32 patternOffsets[256];
};
static_assert(sizeof(MxmHeader) == 1872 && offsetof(MxmHeader, patterns) == 16 &&
              offsetof(MxmHeader, sampleStart) == 28 && offsetof(MxmHeader, samples16) == 36 &&
              offsetof(MxmHeader, instrumentOffsets) == 336 &&
              offsetof(MxmHeader, patternOffsets) == 848);

// Checks: the version digit 1 to 4 of the 15-byte signature (else no find); the walk's end inside
// the file. A walk that fell back to the rest of the file makes a find medium: the signature is
// long enough to stand for the format.
struct UltHeader {
    char magic[15];  // "MAS_UTrack_V00" and the version digit
    char title[32];
};
static_assert(sizeof(UltHeader) == 47 && offsetof(UltHeader, title) == 15);

// Text lines of 32 bytes follow, then the sample count and the sample headers.
struct UltSongHeader {
    UltHeader header;
    uint8_t textLines;
};
static_assert(sizeof(UltSongHeader) == 48);

// Sample headers of versions 1 to 3.
struct UltSample {
    char name[32];
    char fileName[12];
    le32 loopStart;
    le32 loopEnd;
    le32 sizeStart;
    le32 sizeEnd;
    uint8_t volume;
    uint8_t flags;  // bit 2: 16-bit
    le16 fineTune;
};
static_assert(sizeof(UltSample) == 64 && offsetof(UltSample, sizeStart) == 52 &&
              offsetof(UltSample, flags) == 61);

// Version 4 adds the sample's playback rate.
struct UltSample4 {
    char name[32];
    char fileName[12];
    le32 loopStart;
    le32 loopEnd;
    le32 sizeStart;
    le32 sizeEnd;
    uint8_t volume;
    uint8_t flags;
    le16 rate;
    le16 fineTune;
};
static_assert(sizeof(UltSample4) == 66 && offsetof(UltSample4, sizeStart) == 52 &&
              offsetof(UltSample4, flags) == 61);

// Behind the sample headers; from version 3 on a pan position per channel follows.
struct UltPatternCounts {
    uint8_t orders[256];
    uint8_t lastChannel;
    uint8_t lastPattern;
};
static_assert(sizeof(UltPatternCounts) == 258);

int64_t RestOfFile(const Match& m) { return m.file.Size() - m.position; }

// Whether the walk gave an end that lies inside the file.
bool Walked(const Match& m, std::optional<int64_t> end) {
    return end && EndsInside(m.file, m.position, *end);
}

constexpr std::string_view FellBack = "walk fell back to the rest of the file";

// The walked end where the walk gave one that lies inside the file; the rest of the file
// otherwise.
int64_t ExactOrRest(const Match& m, std::optional<int64_t> end) {
    if (end && EndsInside(m.file, m.position, *end)) return *end;
    return RestOfFile(m);
}

// Notes each sample's data length under the index of its data; false where a header lies outside
// the file or an index lies past the samples.
template <class Sample>
bool AmfSampleData(HeaderReader& r, int64_t offset, int samples,
                   std::map<uint32_t, int64_t>& dataByIndex) {
    for (int s = 0; s < samples; ++s) {
        Sample h;
        if (!r.Read(offset + int64_t{sizeof h} * s, h)) return false;
        if (h.index > static_cast<uint32_t>(samples)) return false;
        const int64_t length = h.length;
        if (h.index != 0) dataByIndex[h.index] = std::max(dataByIndex[h.index], length);
    }
    return true;
}

// The walks of an AMF's tracks, whose step differs in version 1 (five kinds of record each);
// then the highest entries of stretches of track maps.
constexpr int AmfTrackWalk = 1;
constexpr int AmfTrackWalkVersion1 = 6;
constexpr int AmfMapBlocks = 11;

// The highest of count little-endian 16-bit entries from at on; nothing where they do not all lie
// in the file.
std::optional<int> HighestEntry(const FileView& file, int64_t at, int64_t count) {
    int highest = 0;
    le16 entries[256];
    for (int64_t first = 0; first < count; first += 256) {
        const int64_t n = std::min<int64_t>(256, count - first);
        const int64_t from = at + 2 * first;
        const uint8_t* held = file.Held(from, 2 * n);
        if (held == nullptr) {
            if (!file.ReadBytes(from, entries, 2 * n)) return {};
            held = reinterpret_cast<const uint8_t*>(entries);
        }
        for (int64_t t = 0; t < n; ++t) highest = std::max(highest, held[2 * t] | held[2 * t + 1] << 8);
    }
    return highest;
}

// The highest entry of an AMF's track map. Candidates close together have maps that overlap
// (65,535 entries each, 128 KiB): the highest entry of each aligned block of 1,024 is kept in the
// format's memo, so that the blocks the maps share are read once.
std::optional<int> HighestTrack(const Match& m, int64_t at, int64_t count) {
    constexpr int64_t Block = 2048;  // bytes
    const ChainMemo memo(m, FormatId::Amf, AmfMapBlocks);
    const int64_t end = at + 2 * count;
    // The blocks stand where the entries of this map stand: every other byte from at on.
    const int64_t parity = at & 1;
    const int64_t firstBlock = (at - parity + Block - 1) / Block * Block + parity;
    if (!memo.Active() || firstBlock + Block > end) return HighestEntry(m.file, at, count);
    std::optional<int> highest = HighestEntry(m.file, at, (firstBlock - at) / 2);
    int64_t block = firstBlock;
    for (; highest && block + Block <= end; block += Block) {
        std::optional<int> inBlock;
        if (const std::optional<int64_t> known = memo.Recall(block)) {
            inBlock = static_cast<int>(*known);
        } else {
            inBlock = HighestEntry(m.file, block, Block / 2);
            if (inBlock) memo.Record(block, *inBlock);
        }
        highest = inBlock ? std::max(*highest, *inBlock) : inBlock;
    }
    if (!highest) return {};
    const std::optional<int> tail = HighestEntry(m.file, block, (end - block) / 2);
    if (!tail) return {};
    return std::max(*highest, *tail);
}

// AMF: header, orders, sample headers, track map, tracks, then the sample data. Versions 1 and
// 8 to 14 are walked; the others the header allows are not described well enough.
std::optional<int64_t> AmfEnd(const Match& m, uint8_t version) {
    if (version != 1 && (version < 8 || version > 14)) return {};
    const FileView& file = m.file;
    const int64_t start = m.position;
    HeaderReader r(file, start);
    AmfSongHeader h;
    if (!r.Read(0, h)) return {};
    int channels = 4;
    int64_t offset = sizeof h;
    if (version >= 9) {
        channels = r.U8(offset);
        offset += 1;
        if (channels < 1 || channels > 32) return {};
    }
    if (version == 9 || version == 10) offset += 16;  // channel remap table
    if (version == 11) offset += 16;                  // pan table
    if (version >= 12) offset += 32;
    if (version >= 13) offset += 2;                   // tempo, speed
    offset += int64_t{h.orders} * ((version >= 14 ? 2 : 0) + 2 * channels);

    // Early version 10 files keep the older 59-byte sample headers. They are the ones whose
    // headers, read as 65 bytes, do not all hold sane values.
    bool shortHeaders = version == 10;
    if (version == 10) {
        HeaderReader probe(file, start);  // its failed reads say nothing about the walk
        bool sane = true;
        for (int s = 0; s < h.samples && sane; ++s) {
            AmfSample sample;
            sane = probe.Read(offset + int64_t{sizeof sample} * s, sample) && sample.type <= 1 &&
                   sample.index <= h.samples && sample.length <= 0x100000 &&
                   sample.volume <= 64 && sample.loopStart <= sample.length &&
                   sample.loopEnd <= sample.length;
        }
        shortHeaders = !sane;
    }
    // Samples that share an index share their data; the converter never wrote such files.
    std::map<uint32_t, int64_t> dataByIndex;
    int64_t headerSize = sizeof(AmfSample);
    bool indicesInRange;
    if (version < 10) {
        headerSize = sizeof(AmfSample16);
        indicesInRange = AmfSampleData<AmfSample16>(r, offset, h.samples, dataByIndex);
    } else if (shortHeaders) {
        headerSize = sizeof(AmfSampleShort);
        indicesInRange = AmfSampleData<AmfSampleShort>(r, offset, h.samples, dataByIndex);
    } else {
        indicesInRange = AmfSampleData<AmfSample>(r, offset, h.samples, dataByIndex);
    }
    if (!indicesInRange) return {};
    offset += headerSize * h.samples;
    // The map's entries number the stored tracks; the highest is their count.
    const std::optional<int> storedTracks = HighestTrack(m, start + offset, h.trackMapEntries);
    if (!storedTracks) return {};
    offset += 2 * int64_t{h.trackMapEntries};
    // The tracks form a chain whose steps depend only on where they are: the walks of candidates
    // whose tracks meet take each other's outcomes.
    const std::optional<int64_t> tracksEnd =
        CountedChain(m, FormatId::Amf, version == 1 ? AmfTrackWalkVersion1 : AmfTrackWalk)
            .Walk(start + offset, *storedTracks, [&](int64_t at) -> std::optional<int64_t> {
                le16 events;
                if (!file.Read(at, events)) return {};
                // Version 1 does not count the end marker.
                return at + 3 + 3 * int64_t{events} + (version == 1 && events != 0 ? 3 : 0);
            });
    if (!tracksEnd) return {};
    offset = *tracksEnd - start;
    for (const auto& [index, length] : dataByIndex) offset += length;
    return offset;
}

// Farandole: the header, the patterns, the sample map and the samples present.
std::optional<int64_t> FarEnd(const FileView& file, int64_t start) {
    HeaderReader r(file, start);
    FarHeader h;
    if (!r.Read(0, h)) return {};
    // Farandole Composer ends the song name with these bytes; a header without them is not
    // walked, so that the candidates in other data cost no read of a sample map megabytes away.
    if (std::string_view(h.eof, sizeof h.eof) != "\x0D\x0A\x1A") return {};
    FarPatternTable table;
    const int64_t tableOffset = int64_t{sizeof h} + h.messageLength;
    if (!r.Read(tableOffset, table)) return {};
    // Some writers give a header length shorter than the fields it holds.
    int64_t offset = std::max<int64_t>(h.headerLength, tableOffset + int64_t{sizeof table});
    for (const le16 size : table.patternSizes) offset += size;
    uint8_t present[8];  // bit s % 8 of byte s / 8 for sample s
    if (!r.Read(offset, present)) return {};
    offset += int64_t{sizeof present};
    for (int s = 0; s < 64; ++s) {
        if ((present[s / 8] >> (s % 8) & 1) == 0) continue;
        FarSample sample;
        if (!r.Read(offset, sample) || sample.length > 65536) return {};
        offset += int64_t{sizeof sample} + sample.length;
    }
    return offset;
}

// The walk of a GDM's patterns (five kinds of record).
constexpr int GdmPatternWalk = 1;

// GDM: the blocks lie wherever the header points, so the end is the furthest of them. It only
// grows: once it lies past the file, no exact end can be had, and nothing more is read.
std::optional<int64_t> GdmEnd(const Match& m) {
    const int64_t start = m.position;
    const int64_t room = m.file.Size() - start;
    GdmHeader h;
    if (!m.file.Read(start, h)) return {};
    const int orders = h.lastOrder + 1;
    const int patterns = h.lastPattern + 1;
    const int samples = h.lastSample + 1;
    int64_t end = std::max<int64_t>(sizeof h, int64_t{h.orderOffset} + orders);
    end = std::max(end, h.sampleHeaderOffset + int64_t{sizeof(GdmSample)} * samples);
    const std::pair<int64_t, int64_t> blocks[] = {
        {h.messageOffset, h.messageLength},
        {h.scrollyOffset, h.scrollyLength},
        {h.graphicOffset, h.graphicLength},
    };
    for (const auto& [offset, length] : blocks) {
        if (length != 0) end = std::max(end, offset + length);
    }
    if (end > room) return {};
    // Each pattern begins with its own length; the patterns form a chain whose steps depend only
    // on where they are, so the walks of candidates whose patterns meet take each other's ends.
    const std::optional<int64_t> patternsEnd =
        CountedChain(m, FormatId::Gdm, GdmPatternWalk)
            .Walk(start + h.patternOffset, patterns, [&](int64_t at) -> std::optional<int64_t> {
                le16 length;
                if (!m.file.Read(at, length)) return {};
                return at + std::max<int64_t>(length, 2);
            });
    if (!patternsEnd) return {};
    end = std::max(end, *patternsEnd - start);
    if (end > room) return {};
    // The sample headers lie in the file (the end covers them).
    const uint8_t* headers =
        m.file.Peek(start + h.sampleHeaderOffset, int64_t{sizeof(GdmSample)} * samples);
    if (headers == nullptr) return {};
    int64_t data = h.sampleDataOffset;
    for (int s = 0; s < samples; ++s) {
        GdmSample sample;
        std::memcpy(&sample, headers + int64_t{sizeof sample} * s, sizeof sample);
        data += sample.length;
    }
    return std::max(end, data);
}

// MXM: the converter writes the sample memory last, 8-bit bytes and then 16-bit words.
std::optional<int64_t> MxmEnd(const FileView& file, int64_t start) {
    MxmHeader h;
    if (!file.Read(start, h)) return {};
    const int64_t sampleStart = h.sampleStart;
    if (h.patterns > 256 || h.instruments > 128 || sampleStart < int64_t{sizeof h}) return {};
    // Everything the header points to lies between it and the sample memory.
    const auto inside = [&](int64_t at) {
        return at == 0 || (at >= int64_t{sizeof h} && at < sampleStart);
    };
    for (uint32_t i = 0; i < h.instruments; ++i) {
        if (!inside(h.instrumentOffsets[i])) return {};
    }
    for (uint32_t p = 0; p < h.patterns; ++p) {
        if (!inside(h.patternOffsets[p])) return {};
    }
    return sampleStart + h.samples8 + 2 * int64_t{h.samples16};
}

// The bytes of sample data that the sample headers give; nothing where a header lies outside the
// file.
template <class Sample>
std::optional<int64_t> UltSampleBytes(HeaderReader& r, int64_t offset, int samples) {
    int64_t bytes = 0;
    for (int s = 0; s < samples; ++s) {
        Sample h;
        if (!r.Read(offset + int64_t{sizeof h} * s, h)) return {};
        const int64_t sizeStart = h.sizeStart, sizeEnd = h.sizeEnd;
        // 16-bit samples count their size in words.
        const int unit = (h.flags & 0x04) != 0 ? 2 : 1;
        if (sizeEnd > sizeStart) bytes += (sizeEnd - sizeStart) * unit;
    }
    return bytes;
}

// The walk of an UltraTracker module's events.
constexpr int UltEventWalk = 1;

// Where the events of channels channels of rows rows each, from at on, end; nothing where the
// file ends first. Each channel fills its rows; a repeat event (0xFC, count, event) fills count
// rows, a count of 0 one row, and a repeat running on into the next pattern carries over.
// An event's length depends only on where it is, so what a position learns is how many rows the
// events from it to the end of the file fill: a walk that needs more fails there at once.
std::optional<int64_t> UltEventsEnd(const Match& m, int64_t at, int channels, int64_t rows) {
    const ChainMemo memo(m, FormatId::Ult, UltEventWalk);
    ByteWalk walk(m.file, at);
    Trail trail;
    bool looking = memo.Active();
    int64_t filled = 0;  // rows of every event read
    int64_t before = -1;  // where the event before began
    const auto learn = [&](int64_t rowsToEnd) {
        for (const Trail::Mark& mark : trail.marks) {
            memo.Record(mark.position, filled - mark.done + rowsToEnd);
        }
        trail.marks.clear();
    };
    for (int c = 0; c < channels; ++c) {
        for (int64_t row = 0; row < rows;) {
            const int64_t position = walk.Position();
            if (looking && memo.Crossing(at, before, position)) {
                if (const std::optional<int64_t> rowsToEnd = memo.Recall(position)) {
                    learn(*rowsToEnd);
                    const int64_t needed = (rows - row) + (channels - 1 - c) * rows;
                    if (*rowsToEnd < needed) return {};
                    looking = false;  // the events may hold the walk; walk them
                } else {
                    trail.Pass(position, filled);
                }
            }
            before = position;
            uint8_t first;
            int64_t count = 1;
            bool whole = walk.Next(first);
            if (whole && first == 0xFC) {
                uint8_t repeat;
                whole = walk.Next(repeat) && walk.Skip(5);
                count = std::max<int64_t>(repeat, 1);
            } else if (whole) {
                whole = walk.Skip(4);
            }
            if (!whole) {
                if (looking) learn(0);
                return {};
            }
            row += count;
            filled += count;
        }
    }
    return walk.Position();
}

// UltraTracker: text lines, sample headers, orders, then the events stored channel by channel,
// each channel for all patterns; the sample data follows the events.
std::optional<int64_t> UltEnd(const Match& m, char version) {
    const int64_t start = m.position;
    HeaderReader r(m.file, start);
    UltSongHeader h;
    if (!r.Read(0, h)) return {};
    int64_t offset = int64_t{sizeof h} + 32 * int64_t{h.textLines};
    const int samples = r.U8(offset);
    offset += 1;
    std::optional<int64_t> sampleBytes;
    if (version == '4') {
        sampleBytes = UltSampleBytes<UltSample4>(r, offset, samples);
        offset += int64_t{sizeof(UltSample4)} * samples;
    } else {
        sampleBytes = UltSampleBytes<UltSample>(r, offset, samples);
        offset += int64_t{sizeof(UltSample)} * samples;
    }
    UltPatternCounts counts;
    if (!sampleBytes || !r.Read(offset, counts)) return {};
    const int channels = counts.lastChannel + 1;
    const int patterns = counts.lastPattern + 1;
    offset += int64_t{sizeof counts};
    if (version >= '3') offset += channels;  // pan positions
    if (!r.Complete()) return {};
    // The sample data follows the events: where it alone would end past the file, no walk of the
    // events can give an end inside it. Headers of text read as counts claim that much, and their
    // walks would run for megabytes each.
    if (*sampleBytes > m.file.Size() - start - offset) return {};
    const std::optional<int64_t> eventsEnd =
        UltEventsEnd(m, start + offset, channels, 64 * int64_t{patterns});
    if (!eventsEnd) return {};
    return *eventsEnd - start + *sampleBytes;
}

}  // namespace

std::optional<Find> DetectAmf(const Match& m) {
    AmfHeader h;
    if (!m.file.Read(m.position, h)) return {};
    if (h.version > 20) return {};
    const std::optional<int64_t> end = AmfEnd(m, h.version);
    Find find{m.position, ExactOrRest(m, end), FormatId::Amf, Title(h.title)};
    find.restOfData = !Walked(m, end);
    if (!Walked(m, end)) find.Doubt(Confidence::Low, std::string(FellBack));
    AmfSongHeader song;
    if (!m.file.Read(m.position, song) || song.samples == 0 || song.orders == 0 ||
        song.trackMapEntries == 0) {
        find.Doubt(Confidence::Low, "no orders, samples or tracks");
    }
    return find;
}

std::optional<Find> DetectFar(const Match& m) {
    TaggedTitle<40> h;
    if (!m.file.Read(m.position, h)) return {};
    const std::optional<int64_t> end = FarEnd(m.file, m.position);
    Find find{m.position, ExactOrRest(m, end), FormatId::Far, Title(h.title)};
    find.restOfData = !Walked(m, end);
    FarHeader header;
    const bool strong = m.file.Read(m.position, header) &&
                        std::string_view(header.eof, sizeof header.eof) == "\x0D\x0A\x1A" &&
                        header.version == 0x10;
    if (!Walked(m, end)) {
        find.Doubt(strong ? Confidence::Medium : Confidence::Low, std::string(FellBack));
    }
    if (!strong) find.Doubt(Confidence::Medium, "unknown version");
    return find;
}

std::optional<Find> DetectGdm(const Match& m) {
    TaggedTitle<32> h;
    if (!m.file.Read(m.position, h)) return {};
    const std::optional<int64_t> end = GdmEnd(m);
    Find find{m.position, ExactOrRest(m, end), FormatId::Gdm, Title(h.title)};
    find.restOfData = !Walked(m, end);
    GdmHeader header;
    const bool marked = m.file.Read(m.position, header) &&
                        std::string_view(header.eof, sizeof header.eof) == "\x0D\x0A\x1A" &&
                        std::string_view(header.formatId, sizeof header.formatId) == "GMFS";
    bool pansInRange = true;
    for (const uint8_t pan : header.pans) pansInRange = pansInRange && (pan <= 16 || pan == 255);
    const bool strong = marked && pansInRange && header.formatVersion[0] == 1 &&
                        header.formatVersion[1] == 0;
    if (!marked) find.Doubt(Confidence::Low, "no GMFS mark or end bytes");
    if (!Walked(m, end)) {
        find.Doubt(strong ? Confidence::Medium : Confidence::Low, std::string(FellBack));
    }
    if (!strong) find.Doubt(Confidence::Medium, "unknown version or pans out of range");
    return find;
}

std::optional<Find> DetectMxm(const Match& m) {
    if (!EndsInside(m.file, m.position, RestOfFile(m))) return {};
    const std::optional<int64_t> end = MxmEnd(m.file, m.position);
    Find find{m.position, ExactOrRest(m, end), FormatId::Mxm};
    find.restOfData = !Walked(m, end);
    if (!Walked(m, end)) find.Doubt(Confidence::Low, std::string(FellBack));
    MxmHeader h;
    if (!m.file.Read(m.position, h) || h.channels < 1 || h.channels > 32 || h.orders > 256) {
        find.Doubt(Confidence::Low, "channels or orders out of range");
    }
    return find;
}

std::optional<Find> DetectUlt(const Match& m) {
    UltHeader h;
    if (!m.file.Read(m.position, h)) return {};
    // UltraTracker wrote the versions 1 to 4 of its format, all with the same header.
    const std::string_view magic(h.magic, sizeof h.magic);
    if (magic.substr(0, 14) != "MAS_UTrack_V00" || magic[14] < '1' || magic[14] > '4') return {};
    const std::optional<int64_t> end = UltEnd(m, magic[14]);
    Find find{m.position, ExactOrRest(m, end), FormatId::Ult, Title(h.title)};
    find.restOfData = !Walked(m, end);
    if (!Walked(m, end)) find.Doubt(Confidence::Medium, std::string(FellBack));
    return find;
}

// Checks (versions up to 5, whose counts follow the signature): 1 to 64 channels, 1 to 256
// positions and a track for each channel of each pattern. Where they hold a find is medium (it
// runs to the end of the file); where they fail, and for later versions, low.
std::optional<Find> DetectUni(const Match& m) {
    uint8_t version;
    if (!m.file.Read(m.position + 3, version)) return {};
    if (version < '0' || version > '9') return {};
    Find find{m.position, RestOfFile(m), FormatId::Uni};
    find.restOfData = true;
    HeaderReader r(m.file, m.position);
    const int channels = r.U8(4);
    const int positions = r.LE16(5);
    // Version 5 added the restart position.
    const int64_t counts = version == '5' ? 9 : 7;
    const int64_t patterns = r.LE16(counts), tracks = r.LE16(counts + 2);
    const bool sane = version <= '5' && r.Complete() && channels >= 1 && channels <= 64 &&
                      positions >= 1 && positions <= 256 && tracks == patterns * channels;
    find.Doubt(sane ? Confidence::Medium : Confidence::Low,
               sane ? "runs to the end of the file: the format stores no length"
                    : "runs to the end of the file; channels, positions or tracks out of range");
    return find;
}

std::optional<Find> DetectAms(const Match& m) {
    char magic[8];
    if (!m.file.Read(m.position, magic)) return {};
    if (std::string_view(magic, sizeof magic) != "Extreme0") return {};
    // Checks: only the eight bytes of the signature; the find runs to the end of the file.
    Find find{m.position, RestOfFile(m), FormatId::Ams};
    find.restOfData = true;
    find.Doubt(Confidence::Medium, "runs to the end of the file: the format stores no length");
    return find;
}

}  // namespace delvaro
