// Impulse Tracker modules: the end is the furthest block the header's pointer tables reach,
// compressed samples walked block by block, then the extension blocks that later editors append.
#include <algorithm>
#include <cstddef>
#include <cstring>
#include <optional>
#include <string_view>
#include <vector>

#include "detect/detectors.h"
#include "detect/modules/chain_memo.h"
#include "detect/modules/extension_fields.h"

namespace delvaro {

namespace {

// Checks: each of the 64 channel pans 0 to 64 or 100 (surround), the pan of a channel turned off
// (bit 7 set) not checked, and each channel volume at most 64; the global and mix volumes and the
// pan separation at most 128; every sample header the table points to marked "IMPS" with volumes
// of at most 64. Channel tables out of range or most sample headers unmarked make a find low; the
// header's volumes out of range or a few unmarked samples medium. A module saved to the end of
// the file (the later editor's appended data) is medium at best.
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

// The walks of an IT's packed sample blocks (five kinds of record), the runs of empty blocks
// between them and the extension blocks, each recorded apart in the format's memo.
constexpr int ItBlockWalk = 1;
constexpr int ItEmptyBlocks = 6;
constexpr int ItInstrumentFields = 7;
constexpr int ItSongFields = 8;

struct ItWalks {
    explicit ItWalks(const Match& m)
        : blocks(m, FormatId::It, ItBlockWalk, CountedChain::Records::EveryPosition),
          empty(m, FormatId::It, ItEmptyBlocks),
          instrumentFields(m, FormatId::It, ItInstrumentFields),
          songFields(m, FormatId::It, ItSongFields) {}
    CountedChain blocks;
    ChainMemo empty, instrumentFields, songFields;
};

// Where the packed block after the empty ones from `at` on ends; nothing where the file ends
// first. An empty block is a size word of 0; a run of them is passed over as a run of zero bytes.
std::optional<int64_t> AfterBlock(const FileView& file, const ChainMemo& empty, int64_t at) {
    const std::optional<int64_t> nonzero = FindByte(file, empty, at, 0, false);
    if (!nonzero) return {};
    const int64_t word = *nonzero - ((*nonzero - at) & 1);  // the size word holding that byte
    le16 size;
    if (!file.Read(word, size)) return {};
    return word + 2 + int64_t{size};
}

// The bytes of one sample's data as stored, or -1 where its blocks leave the file.
int64_t SampleDataSize(const FileView& file, const ItWalks& walks, int64_t start, const ItSample& s,
                       int createdWith) {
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
    // Each step from a block to the next depends only on where it is, so the block walks of all
    // samples and candidates that meet take each other's outcomes.
    const int64_t perBlock = wide ? 0x4000 : 0x8000;
    const int64_t blocks = channels * ((length + perBlock - 1) / perBlock);
    const int64_t data = start + s.dataPointer;
    const std::optional<int64_t> end = walks.blocks.Walk(
        data, blocks, [&](int64_t at) { return AfterBlock(file, walks.empty, at); });
    if (!end) return -1;
    return *end - data;
}

}  // namespace

std::optional<Find> DetectIt(const Match& m) {
    const int64_t start = m.position;
    ItHeader h;
    if (!m.file.Read(start, h)) return {};
    // The end is the furthest block the tables reach and only grows: once it lies past the file,
    // the module is no find, and nothing more is read.
    const int64_t room = m.file.Size() - start;
    const int64_t tables = int64_t{sizeof h} + h.orders;
    int64_t end = tables + 4 * (int64_t{h.instruments} + h.samples + h.patterns);
    if ((h.special & 1) != 0) end = std::max(end, h.messageOffset + int64_t{h.messageLength});
    const auto reaches = [&](int64_t blockEnd) {
        end = std::max(end, blockEnd);
        return end <= room;
    };
    if (!reaches(end)) return {};
    ItWalks walks(m);
    // Each pointer table is read 256 pointers at a time; a visit may read elsewhere.
    const auto forEachPointer = [&](int64_t table, int64_t count, auto&& visit) {
        constexpr int64_t PerRead = 256;
        le32 pointers[PerRead];
        for (int64_t first = 0; first < count; first += PerRead) {
            const int64_t n = std::min(PerRead, count - first);
            if (!m.file.ReadBytes(start + table + 4 * first, pointers, 4 * n)) return false;
            for (int64_t k = 0; k < n; ++k) {
                if (!visit(int64_t{pointers[k].value()})) return false;
            }
        }
        return true;
    };
    if (!forEachPointer(tables, h.instruments,
                        [&](int64_t at) { return at == 0 || reaches(at + InstrumentSize); })) {
        return {};
    }
    const int64_t sampleTable = tables + 4 * int64_t{h.instruments};
    int64_t sampleHeaders = 0, unmarked = 0;
    const bool samplesFit = forEachPointer(sampleTable, h.samples, [&](int64_t at) {
        if (at == 0) return true;
        ItSample s;
        if (!reaches(at + int64_t{sizeof s}) || !m.file.Read(start + at, s)) return false;
        ++sampleHeaders;
        unmarked += std::string_view(s.magic, 4) != "IMPS" || s.globalVolume > 64 || s.volume > 64;
        // A sample without data can keep a stale length and pointer.
        if ((s.flags & 0x01) == 0) return true;
        const int64_t data = SampleDataSize(m.file, walks, start, s, h.createdWith);
        return data >= 0 && reaches(s.dataPointer + data);
    });
    if (!samplesFit) return {};
    const int64_t patternTable = sampleTable + 4 * int64_t{h.samples};
    const bool patternsFit = forEachPointer(patternTable, h.patterns, [&](int64_t at) {
        if (at == 0) return true;
        le16 packed;
        return reaches(at + 8) && m.file.Read(start + at, packed) && reaches(at + 8 + packed);
    });
    if (!patternsFit || !EndsInside(m.file, start, end)) return {};

    end = ExtensionBlocksEnd(m.file, walks.instrumentFields, walks.songFields, start + end,
                             h.instruments) - start;
    char code[4];
    const auto codeAt = [&](int64_t offset) { return m.file.Read(start + offset, code); };
    const auto is = [&](std::string_view id) { return std::string_view(code, 4) == id; };
    // The MPTM variant of a later editor appends serialised data whose end only a pointer at the
    // very end of the file gives: such a module is saved to the end of the scanned file.
    const bool restOfFile = codeAt(end) && (is("228\x04") || is("tpm."));
    if (restOfFile) end = m.file.Size() - start;
    Find find{start, end, FormatId::It, Title(h.title)};
    find.restOfData = restOfFile;
    bool channelsInRange = true;
    for (int c = 0; c < 64; ++c) {
        // A tracker marks its unused channels 0xFF: off, with a pan that means nothing.
        const int pan = h.channelPan[c];
        const bool off = (pan & 0x80) != 0;
        channelsInRange = channelsInRange && (off || pan <= 64 || pan == 100) &&
                          h.channelVolume[c] <= 64;
    }
    if (!channelsInRange) find.Doubt(Confidence::Low, "channel pans or volumes out of range");
    if (2 * unmarked > sampleHeaders) {
        find.Doubt(Confidence::Low, "sample headers not marked IMPS or volumes above 64");
    } else if (unmarked > 0) {
        find.Doubt(Confidence::Medium, "sample headers not marked IMPS or volumes above 64");
    }
    // The global volume, mix volume and pan separation.
    if (h.volumes[0] > 128 || h.volumes[1] > 128 || h.volumes[4] > 128) {
        find.Doubt(Confidence::Medium, "song volumes above 128");
    }
    if (restOfFile) find.Doubt(Confidence::Medium, "runs to the end of the file (appended data)");
    return find;
}

}  // namespace delvaro
