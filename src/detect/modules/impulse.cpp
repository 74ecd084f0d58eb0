// Impulse Tracker modules: the end is the furthest block the header's pointer tables reach,
// compressed samples walked block by block, then the extension blocks that later editors append.
#include <algorithm>
#include <cstddef>
#include <string_view>

#include "detect/detectors.h"

namespace delvaro {

namespace {

struct ItHeader {
    char magic[4];  // "IMPM"
    char title[26];
    uint8_t highlight[2];
    le16 orders;
    le16 instruments;
    le16 samples;
    le16 patterns;
    le16 createdWith;     // the tracker's version that saved the file
    le16 compatibleWith;
    le16 flags;
    le16 special;         // bit 0: a message is stored
    uint8_t volumes[6];   // global and mix volume, speed, tempo, separation, wheel depth
    le16 messageLength;
    le32 messageOffset;
    uint8_t reserved[4];
    uint8_t channelPan[64];
    uint8_t channelVolume[64];
};
static_assert(sizeof(ItHeader) == 192 && offsetof(ItHeader, orders) == 32 &&
              offsetof(ItHeader, messageLength) == 54 && offsetof(ItHeader, messageOffset) == 56);

struct ItSample {
    char magic[4];  // "IMPS"
    char fileName[12];
    uint8_t zero;
    uint8_t globalVolume;
    uint8_t flags;  // bit 0 data present, bit 1 16-bit, bit 2 stereo, bit 3 compressed
    uint8_t volume;
    char name[26];
    uint8_t convert;  // 0xFF: samples packed as 4-bit ADPCM
    uint8_t pan;
    le32 length;      // in samples
    le32 loopStart;
    le32 loopEnd;
    le32 c5Speed;
    le32 sustainStart;
    le32 sustainEnd;
    le32 dataPointer;
    uint8_t vibrato[4];
};
static_assert(sizeof(ItSample) == 80 && offsetof(ItSample, flags) == 18 &&
              offsetof(ItSample, convert) == 46 && offsetof(ItSample, length) == 48 &&
              offsetof(ItSample, dataPointer) == 72);

constexpr int64_t InstrumentSize = 554;

// The extension blocks' codes, as written and byte-reversed (the editors store most of them
// reversed). Only these are taken, so that text right after an embedded module stays outside it.
constexpr std::string_view InstrumentCodes[] = {
    "VE..", "PE..", "PiE.", "NM[.", "n[..", "dF..", "FM..", "FO..", "GV..", "P...", "R...",
    "VP[.", "PP[.", "PiP[", "VV[.", "PV[.", "PiV[", "VLS.", "VLE.", "VSB.", "VSE.", "PLS.",
    "PLE.", "PSB.", "PSE.", "PiLS", "PiLE", "PiSB", "PiSE", "MiP.", "MC..", "MP..", "MB..",
    "VS..", "PS..", "CS..", "RS..", "PTTL", "PVEH", "PVOH", "NNA.", "DCT.", "DNA.", "PPS.",
    "PPC.", "VR..", "VFLG", "PFLG", "AFLG", "VERN", "PERN", "AERN",
};
constexpr std::string_view SongCodes[] = {
    "DT..", "DTFR", "RPB.", "RPM.", "C...", "TM..", "PMM.", "CWV.", "LSWV", "SPA.", "VSTV",
    "DGV.", "RP..", "RSMP", "MIMA", "CCOL", "CUES", "SWNG", "AUTH", "ChnS", "MSF.",
};

template <size_t N>
bool Known(const std::string_view (&codes)[N], const char (&code)[4]) {
    const std::string_view stored(code, 4);
    const char reversed[4] = {code[3], code[2], code[1], code[0]};
    for (const std::string_view known : codes) {
        if (known == stored || known == std::string_view(reversed, 4)) return true;
    }
    return false;
}

// The bytes of one sample's data as stored, or -1 where its blocks leave the file.
int64_t SampleDataSize(const FileView& file, int64_t start, const ItSample& s, int createdWith) {
    const bool wide = (s.flags & 0x02) != 0;
    // Before 2.14 the stereo bit was left set by mistake and means nothing.
    const int channels = (s.flags & 0x04) != 0 && createdWith >= 0x214 ? 2 : 1;
    const int64_t length = s.length;
    if ((s.flags & 0x08) == 0) {
        if (s.convert == 0xFF && !wide) return 16 + (length + 1) / 2;
        return length * (wide ? 2 : 1) * channels;
    }
    // Packed: blocks of a 16-bit size and that many bytes, each for up to 0x8000 samples (0x4000
    // when 16-bit), the series once per channel. Empty blocks hold nothing and are passed over.
    const int64_t perBlock = wide ? 0x4000 : 0x8000;
    const int64_t blocks = channels * ((length + perBlock - 1) / perBlock);
    int64_t offset = s.dataPointer;
    for (int64_t b = 0; b < blocks;) {
        le16 size;
        if (!file.Read(start + offset, size)) return -1;
        offset += 2 + int64_t{size};
        if (size != 0) ++b;
    }
    return offset - s.dataPointer;
}

}  // namespace

std::optional<Find> DetectIt(const Match& m) {
    const int64_t start = m.position;
    ItHeader h;
    if (!m.file.Read(start, h)) return {};
    HeaderReader r(m.file, start);
    const int64_t tables = int64_t{sizeof h} + h.orders;
    int64_t end = tables + 4 * (int64_t{h.instruments} + h.samples + h.patterns);
    if ((h.special & 1) != 0) end = std::max(end, h.messageOffset + int64_t{h.messageLength});
    for (int64_t i = 0; i < h.instruments; ++i) {
        const int64_t at = r.LE32(tables + 4 * i);
        if (at != 0) end = std::max(end, at + InstrumentSize);
    }
    const int64_t sampleTable = tables + 4 * int64_t{h.instruments};
    for (int64_t i = 0; i < h.samples; ++i) {
        const int64_t at = r.LE32(sampleTable + 4 * i);
        if (at == 0) continue;
        ItSample s;
        if (!r.Read(at, s)) return {};
        end = std::max(end, at + int64_t{sizeof s});
        // A sample without data can keep a stale length and pointer.
        if ((s.flags & 0x01) == 0) continue;
        const int64_t data = SampleDataSize(m.file, start, s, h.createdWith);
        if (data < 0) return {};
        end = std::max(end, s.dataPointer + data);
    }
    const int64_t patternTable = sampleTable + 4 * int64_t{h.samples};
    for (int64_t i = 0; i < h.patterns; ++i) {
        const int64_t at = r.LE32(patternTable + 4 * i);
        if (at != 0) end = std::max(end, at + 8 + r.LE16(at));
    }
    if (!r.Complete() || !EndsInside(m.file, start, end)) return {};

    // Extension blocks: instrument fields ("XTPM", each size × instruments bytes), then song
    // fields ("STPM"). They have no count; an unknown code ends them.
    char code[4];
    const auto codeAt = [&](int64_t offset) { return m.file.Read(start + offset, code); };
    const auto is = [&](std::string_view id) { return std::string_view(code, 4) == id; };
    if (codeAt(end) && is("XTPM")) {
        int64_t offset = end + 4;
        for (le16 size; codeAt(offset) && Known(InstrumentCodes, code) &&
                        m.file.Read(start + offset + 4, size);) {
            offset += 6 + int64_t{size} * h.instruments;
        }
        if (EndsInside(m.file, start, offset)) end = offset;
    }
    if (codeAt(end) && is("STPM")) {
        int64_t offset = end + 4;
        for (le16 size;
             codeAt(offset) && Known(SongCodes, code) && m.file.Read(start + offset + 4, size);) {
            offset += 6 + int64_t{size};
        }
        if (EndsInside(m.file, start, offset)) end = offset;
    }
    // The MPTM variant of a later editor appends serialised data whose end only a pointer at the
    // very end of the file gives: such a module is saved to the end of the scanned file.
    if (codeAt(end) && (is("228\x04") || is("tpm."))) end = m.file.Size() - start;
    return Find{start, end, FormatId::It, Title(h.title)};
}

}  // namespace delvaro
