// Modules without a length field. AMF, Farandole, GDM, MXM and UltraTracker are sized by walking
// the structures their headers describe; where a walk cannot establish an end (a field outside
// its format's limits, a walk that leaves the file, a version not walked), the find runs from its
// signature to the end of the scanned file, as it always did, so nothing is lost. UniMOD and
// Extreme Tracker modules always run to the end of the file.
#include <algorithm>
#include <cstddef>
#include <map>
#include <optional>
#include <string_view>

#include "detect/detectors.h"
#include "detect/byte_walk.h"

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

// The walked end where the walk gave one that lies inside the file; the rest of the file
// otherwise.
int64_t ExactOrRest(const Match& m, std::optional<int64_t> end) {
    if (end && EndsInside(m.file, m.position, *end)) return *end;
    return RestOfFile(m);
}

// AMF: header, orders, sample headers, track map, tracks, then the sample data. Versions 1 and
// 8 to 14 are walked; the others the header allows are not described well enough.
std::optional<int64_t> AmfEnd(const FileView& file, int64_t start, uint8_t version) {
    if (version != 1 && (version < 8 || version > 14)) return {};
    HeaderReader r(file, start);
    const int samples = r.U8(36);
    const int orders = r.U8(37);
    const int trackMap = r.LE16(38);
    int channels = 4;
    int64_t offset = 40;
    if (version >= 9) {
        channels = r.U8(40);
        offset = 41;
        if (channels < 1 || channels > 32) return {};
    }
    if (version == 9 || version == 10) offset += 16;  // channel remap table
    if (version == 11) offset += 16;                  // pan table
    if (version >= 12) offset += 32;
    if (version >= 13) offset += 2;                   // tempo, speed
    offset += int64_t{orders} * ((version >= 14 ? 2 : 0) + 2 * channels);

    // Early version 10 files keep the older 59-byte sample headers. They are the ones whose
    // headers, read as 65 bytes, do not all hold sane values.
    int64_t headerSize = version >= 11 ? 65 : 59;
    if (version == 10) {
        HeaderReader probe(file, start);  // its failed reads say nothing about the walk
        bool sane = true;
        for (int s = 0; s < samples && sane; ++s) {
            const int64_t h = offset + 65 * int64_t{s};
            const uint32_t length = probe.LE32(h + 50);
            sane = probe.U8(h) <= 1 && probe.LE32(h + 46) <= static_cast<uint32_t>(samples) &&
                   length <= 0x100000 && probe.U8(h + 56) <= 64 && probe.LE32(h + 57) <= length &&
                   probe.LE32(h + 61) <= length && probe.Complete();
        }
        if (sane) headerSize = 65;
    }
    // Samples that share an index share their data; the converter never wrote such files.
    std::map<uint32_t, int64_t> dataByIndex;
    for (int s = 0; s < samples; ++s) {
        const int64_t h = offset + headerSize * s;
        const uint32_t index = r.LE32(h + 46);
        const int64_t length = version >= 10 ? r.LE32(h + 50) : r.LE16(h + 50);
        if (index > static_cast<uint32_t>(samples)) return {};
        if (index != 0) dataByIndex[index] = std::max(dataByIndex[index], length);
    }
    offset += headerSize * samples;
    // The map's entries number the stored tracks; the highest is their count.
    int storedTracks = 0;
    for (int t = 0; t < trackMap; ++t) {
        storedTracks = std::max<int>(storedTracks, r.LE16(offset + 2 * t));
    }
    offset += 2 * int64_t{trackMap};
    for (int t = 0; t < storedTracks && r.Complete(); ++t) {
        const int64_t events = r.LE16(offset);
        // Version 1 does not count the end marker.
        offset += 3 + 3 * events + (version == 1 && events != 0 ? 3 : 0);
    }
    if (!r.Complete()) return {};
    for (const auto& [index, length] : dataByIndex) offset += length;
    return offset;
}

// Farandole: the header, the patterns, the sample map and the samples present.
std::optional<int64_t> FarEnd(const FileView& file, int64_t start) {
    HeaderReader r(file, start);
    const int64_t headerLength = r.LE16(47);
    const int64_t message = r.LE16(96);
    const int64_t sizes = 98 + message + 259;
    // Some writers give a header length shorter than the fields it holds.
    int64_t offset = std::max(headerLength, sizes + 512);
    for (int p = 0; p < 256; ++p) offset += r.LE16(sizes + 2 * p);
    const uint64_t present = uint64_t{r.LE32(offset)} | uint64_t{r.LE32(offset + 4)} << 32;
    offset += 8;
    for (int s = 0; s < 64; ++s) {
        if ((present >> s & 1) == 0) continue;
        const uint32_t length = r.LE32(offset + 32);
        if (length > 65536) return {};
        offset += 48 + int64_t{length};
    }
    if (!r.Complete()) return {};
    return offset;
}

// GDM: the blocks lie wherever the header points, so the end is the furthest of them.
std::optional<int64_t> GdmEnd(const FileView& file, int64_t start) {
    HeaderReader r(file, start);
    const int64_t orderOffset = r.LE32(118);
    const int orders = r.U8(122) + 1;
    const int64_t patternOffset = r.LE32(123);
    const int patterns = r.U8(127) + 1;
    const int64_t sampleHeaderOffset = r.LE32(128);
    const int64_t sampleDataOffset = r.LE32(132);
    const int samples = r.U8(136) + 1;
    int64_t end = std::max<int64_t>(157, orderOffset + orders);
    end = std::max(end, sampleHeaderOffset + 62 * int64_t{samples});
    for (const int64_t field : {137, 145, 151}) {
        const int64_t length = field == 137 ? r.LE32(field + 4) : r.LE16(field + 4);
        if (length != 0) end = std::max(end, r.LE32(field) + length);
    }
    int64_t offset = patternOffset;
    for (int p = 0; p < patterns && r.Complete(); ++p) {
        offset += std::max<int64_t>(r.LE16(offset), 2);
    }
    end = std::max(end, offset);
    int64_t data = sampleDataOffset;
    for (int s = 0; s < samples; ++s) data += r.LE32(sampleHeaderOffset + 62 * s + 45);
    if (!r.Complete()) return {};
    return std::max(end, data);
}

// MXM: the converter writes the sample memory last, 8-bit bytes and then 16-bit words.
std::optional<int64_t> MxmEnd(const FileView& file, int64_t start) {
    constexpr int64_t FixedHeader = 1872;
    HeaderReader r(file, start);
    const uint32_t patterns = r.LE32(16);
    const uint32_t instruments = r.LE32(20);
    const int64_t sampleStart = r.LE32(28);
    const int64_t samples8 = r.LE32(32);
    const int64_t samples16 = r.LE32(36);
    if (patterns > 256 || instruments > 128 || sampleStart < FixedHeader) return {};
    // Everything the header points to lies between it and the sample memory.
    for (uint32_t i = 0; i < instruments; ++i) {
        const int64_t at = r.LE32(336 + 4 * int64_t{i});
        if (at != 0 && (at < FixedHeader || at >= sampleStart)) return {};
    }
    for (uint32_t p = 0; p < patterns; ++p) {
        const int64_t at = r.LE32(848 + 4 * int64_t{p});
        if (at != 0 && (at < FixedHeader || at >= sampleStart)) return {};
    }
    if (!r.Complete()) return {};
    return sampleStart + samples8 + 2 * samples16;
}

// UltraTracker: text lines, sample headers, orders, then the events stored channel by channel,
// each channel for all patterns; the sample data follows the events.
std::optional<int64_t> UltEnd(const FileView& file, int64_t start, char version) {
    HeaderReader r(file, start);
    int64_t offset = 48 + 32 * int64_t{r.U8(47)};
    const int samples = r.U8(offset);
    const int64_t sampleHeaders = offset + 1;
    const int headerSize = version == '4' ? 66 : 64;
    int64_t sampleBytes = 0;
    for (int s = 0; s < samples; ++s) {
        const int64_t h = sampleHeaders + headerSize * int64_t{s};
        const int64_t sizeStart = r.LE32(h + 52);
        const int64_t sizeEnd = r.LE32(h + 56);
        // 16-bit samples count their size in words.
        const int unit = (r.U8(h + 61) & 0x04) != 0 ? 2 : 1;
        if (sizeEnd > sizeStart) sampleBytes += (sizeEnd - sizeStart) * unit;
    }
    offset = sampleHeaders + headerSize * int64_t{samples} + 256;
    const int channels = r.U8(offset) + 1;
    const int patterns = r.U8(offset + 1) + 1;
    offset += 2;
    if (version >= '3') offset += channels;  // pan positions
    if (!r.Complete()) return {};
    // Each channel fills 64 rows of every pattern; a repeat event (0xFC, count, event) fills
    // count rows, a count of 0 one row. A repeat running on into the next pattern carries over.
    ByteWalk walk(file, start + offset);
    const int64_t rows = 64 * int64_t{patterns};
    for (int c = 0; c < channels; ++c) {
        for (int64_t row = 0; row < rows;) {
            uint8_t first;
            if (!walk.Next(first)) return {};
            if (first == 0xFC) {
                uint8_t count;
                if (!walk.Next(count) || !walk.Skip(5)) return {};
                row += std::max<int>(count, 1);
            } else {
                if (!walk.Skip(4)) return {};
                ++row;
            }
        }
    }
    return walk.Position() - start + sampleBytes;
}

}  // namespace

std::optional<Find> DetectAmf(const Match& m) {
    AmfHeader h;
    if (!m.file.Read(m.position, h)) return {};
    if (h.version > 20) return {};
    const int64_t length = ExactOrRest(m, AmfEnd(m.file, m.position, h.version));
    return Find{m.position, length, FormatId::Amf, Title(h.title)};
}

std::optional<Find> DetectFar(const Match& m) {
    TaggedTitle<40> h;
    if (!m.file.Read(m.position, h)) return {};
    const int64_t length = ExactOrRest(m, FarEnd(m.file, m.position));
    return Find{m.position, length, FormatId::Far, Title(h.title)};
}

std::optional<Find> DetectGdm(const Match& m) {
    TaggedTitle<32> h;
    if (!m.file.Read(m.position, h)) return {};
    const int64_t length = ExactOrRest(m, GdmEnd(m.file, m.position));
    return Find{m.position, length, FormatId::Gdm, Title(h.title)};
}

std::optional<Find> DetectMxm(const Match& m) {
    if (!EndsInside(m.file, m.position, RestOfFile(m))) return {};
    const int64_t length = ExactOrRest(m, MxmEnd(m.file, m.position));
    return Find{m.position, length, FormatId::Mxm};
}

std::optional<Find> DetectUlt(const Match& m) {
    UltHeader h;
    if (!m.file.Read(m.position, h)) return {};
    // UltraTracker wrote the versions 1 to 4 of its format, all with the same header.
    const std::string_view magic(h.magic, sizeof h.magic);
    if (magic.substr(0, 14) != "MAS_UTrack_V00" || magic[14] < '1' || magic[14] > '4') return {};
    const int64_t length = ExactOrRest(m, UltEnd(m.file, m.position, magic[14]));
    return Find{m.position, length, FormatId::Ult, Title(h.title)};
}

std::optional<Find> DetectUni(const Match& m) {
    uint8_t version;
    if (!m.file.Read(m.position + 3, version)) return {};
    if (version < '0' || version > '9') return {};
    return Find{m.position, RestOfFile(m), FormatId::Uni};
}

std::optional<Find> DetectAms(const Match& m) {
    char magic[8];
    if (!m.file.Read(m.position, magic)) return {};
    if (std::string_view(magic, sizeof magic) != "Extreme0") return {};
    return Find{m.position, RestOfFile(m), FormatId::Ams};
}

}  // namespace delvaro
