// Modules whose length follows from their instrument or sample tables: the sample data that lies
// last in the file, or a walk over every pattern and instrument.
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstring>
#include <limits>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "detect/detectors.h"
#include "detect/modules/chain_memo.h"
#include "detect/modules/extension_fields.h"

namespace delvaro {

namespace {

// Checks: the end-of-text byte 0x1A at 28, the file type 16, at most 256 patterns, the sample
// format 1 or 2 (signed or unsigned), and the instrument stored last marked "SCRS" with a volume
// of at most 64. One of them off makes a find medium, two or more low.
struct S3mHeader {
    char title[28];
    uint8_t eof;
    uint8_t type;
    uint8_t reserved[2];
    le16 orders;
    le16 instruments;
    le16 patterns;
    le16 flags;
    le16 trackerVersion;
    le16 sampleFormat;
    char magic[4];  // "SCRM"
};
static_assert(sizeof(S3mHeader) == 48 && offsetof(S3mHeader, orders) == 32 &&
              offsetof(S3mHeader, instruments) == 34 && offsetof(S3mHeader, patterns) == 36 &&
              offsetof(S3mHeader, magic) == 44);

// Where the instrument and pattern pointers begin.
constexpr int64_t S3mOrderList = 96;

// A sampled instrument's header, at 16 times its pointer from the module's first byte.
struct S3mSampleHeader {
    uint8_t type;  // 1: sample
    char fileName[12];
    uint8_t memSegHigh;  // the sample data's paragraph: this byte above the word behind it
    le16 memSegLow;
    sle32 length;  // in samples of each channel
    le32 loopBegin;
    le32 loopEnd;
    uint8_t volume;
    uint8_t reserved;
    uint8_t pack;
    uint8_t flags;  // S3mStereo, S3m16Bit
    le32 c2spd;
    uint8_t reserved2[12];
    char name[28];
    char mark[4];  // "SCRS"
};
static_assert(sizeof(S3mSampleHeader) == 80 && offsetof(S3mSampleHeader, memSegHigh) == 13 &&
              offsetof(S3mSampleHeader, length) == 16 && offsetof(S3mSampleHeader, volume) == 28 &&
              offsetof(S3mSampleHeader, flags) == 31 && offsetof(S3mSampleHeader, mark) == 76);
constexpr uint8_t S3mStereo = 2;  // the left channel's samples, then the right one's
constexpr uint8_t S3m16Bit = 4;
constexpr int64_t S3mSampleParagraph = offsetof(S3mSampleHeader, memSegHigh);
constexpr int64_t S3mSampleLength = offsetof(S3mSampleHeader, length);

// Checks: the end-of-text byte 0x1A at 37, the version 1.02 to 1.04, a header size of at least
// 20, 1 to 128 channels and a song length of at most 256. A count out of range makes a find low;
// another version or end-of-text byte medium (some converters write 0 there).
struct XmHeader {
    char idText[17];  // "Extended Module: "
    char name[20];
    uint8_t eof;
    char tracker[20];
    le16 version;
    sle32 headerSize;  // counted from its own offset, 60
    le16 songLength;
    le16 restart;
    le16 channels;
    le16 patterns;
    le16 instruments;
};
static_assert(sizeof(XmHeader) == 74 && offsetof(XmHeader, name) == 17 &&
              offsetof(XmHeader, headerSize) == 60 && offsetof(XmHeader, patterns) == 70 &&
              offsetof(XmHeader, instruments) == 72);

// Fields of the pattern and instrument headers, from each header's first byte.
constexpr int64_t XmPackedSize = 7;
constexpr int64_t XmSampleCount = 27;
constexpr int64_t XmSampleHeaderSize = 29;

// Checks: the version 1.x (0x10 to 0x1F), 1 to 32 channels, the 32 pan positions 0 to 15, at
// most 128 patterns and orders, and no sample length below 0. Any of them off makes a find low,
// but for the version and up to four pan positions, which make it medium.
struct MtmHeader {
    char magic[3];  // "MTM"
    uint8_t version;
    char title[20];
    le16 tracks;
    uint8_t lastPattern;
    uint8_t lastOrder;
    le16 commentLength;
    uint8_t samples;
    uint8_t attribute;
    uint8_t beatsPerTrack;
    uint8_t channels;
    uint8_t panning[32];
};
static_assert(sizeof(MtmHeader) == 66 && offsetof(MtmHeader, tracks) == 24 &&
              offsetof(MtmHeader, lastPattern) == 26 && offsetof(MtmHeader, commentLength) == 28 &&
              offsetof(MtmHeader, samples) == 30);

constexpr int64_t MtmSampleRecord = 37;
constexpr int64_t MtmSampleLength = 22;  // in the sample record

// Checks: the end-of-text byte 0x1A at 28, the major version 2, 1 to 32 channels, at most 128
// patterns and 256 orders. One of them off makes a find medium, two or more low.
struct PtmHeader {
    char title[28];
    uint8_t eof;
    uint8_t version[2];
    uint8_t reserved;
    le16 orders;
    le16 samples;
    le16 patterns;
    le16 channels;
    le16 flags;
    le16 reserved2;
    char magic[4];  // "PTMF"
};
static_assert(sizeof(PtmHeader) == 48 && offsetof(PtmHeader, samples) == 34 &&
              offsetof(PtmHeader, magic) == 44);

constexpr int64_t PtmSampleRecords = 608;
constexpr int64_t PtmSampleRecord = 80;
constexpr int64_t PtmDataOffset = 18;  // in the sample record, from the module's first byte
constexpr int64_t PtmDataLength = 22;

// ScreamTracker 3 keeps at most 256 patterns and instruments together.
constexpr int S3mMaxPatterns = 256;

// The values that S3M pointers lead to: a 16-bit word, and a sample's 24-bit paragraph stored as
// its high byte, then its low word.
constexpr int64_t WordWidth = 2;
uint32_t Word(const uint8_t* at) { return uint32_t{at[0]} | uint32_t{at[1]} << 8; }
constexpr int64_t MemSegWidth = 3;
uint32_t MemSeg(const uint8_t* at) { return uint32_t{at[0]} << 16 | Word(at + 1); }

// The values of Width bytes at start + 16 * paragraphs[i] + field (at most 256 of them) into
// values[i], taken from memory where the scan holds them all, otherwise read in the order of
// their positions, so that a walk over pointers in any order reads each part of the file once
// and a place that several pointers share once; false when any of them lies outside the file.
template <int64_t Width, uint32_t (*ValueAt)(const uint8_t*)>
bool ReadInOrder(const FileView& file, int64_t start, std::span<const uint16_t> paragraphs,
                 int64_t field, uint32_t* values) {
    const size_t count = paragraphs.size();
    if (count == 0) return true;
    // All of them at once where the scan holds the stretch from the lowest to the highest: no
    // read, and no order needed.
    const auto [lowest, highest] = std::minmax_element(paragraphs.begin(), paragraphs.end());
    const int64_t from = start + 16 * int64_t{*lowest} + field;
    if (const uint8_t* held = file.Held(from, 16 * (int64_t{*highest} - *lowest) + Width)) {
        for (size_t i = 0; i < count; ++i) {
            values[i] = ValueAt(held + 16 * (int64_t{paragraphs[i]} - *lowest));
        }
        return true;
    }
    // Elsewhere, a radix sort of (paragraph, index) by the paragraph's two bytes: a dense file
    // has a candidate every few bytes, for which a comparison sort costs more than the reads.
    std::array<uint32_t, 256> keys, sorted;
    for (size_t i = 0; i < count; ++i) keys[i] = uint32_t{paragraphs[i]} << 8 | uint32_t(i);
    for (const int shift : {8, 16}) {
        std::array<uint32_t, 257> first{};
        for (size_t i = 0; i < count; ++i) ++first[((keys[i] >> shift) & 0xFF) + 1];
        if (first[((keys[0] >> shift) & 0xFF) + 1] == count) continue;  // one digit: in order
        for (size_t d = 1; d < first.size(); ++d) first[d] += first[d - 1];
        for (size_t i = 0; i < count; ++i) sorted[first[(keys[i] >> shift) & 0xFF]++] = keys[i];
        keys.swap(sorted);
    }
    int64_t last = -1;
    uint32_t value = 0;
    for (size_t k = 0; k < count; ++k) {
        const int64_t paragraph = keys[k] >> 8;
        if (paragraph != last) {
            std::array<uint8_t, size_t{Width}> stored;
            if (!file.ReadBytes(start + 16 * paragraph + field, stored.data(), Width)) return false;
            value = ValueAt(stored.data());
            last = paragraph;
        }
        values[keys[k] & 0xFF] = value;
    }
    return true;
}

// The walks of an XM's patterns and instruments (five kinds of record each), and the steps of
// single instruments, each recorded apart in the format's memo.
constexpr int XmPatternWalk = 1;
constexpr int XmInstrumentWalk = 6;
constexpr int XmInstrumentStep = 11;
constexpr int XmTrailerWalk = 12;
constexpr int XmInstrumentFields = 13;
constexpr int XmSongFields = 14;

// FastTracker 2 refuses instruments of more than 32 samples and players sample headers of more
// than 256 bytes; no real file comes near these limits, which bound an instrument's reads.
constexpr int XmMaxSamples = 256;
constexpr int64_t XmMaxSampleHeader = 256;

// Where the instrument at `at` ends (its header, sample headers and sample data); nothing where it
// is cut off by the file's end or exceeds the format's limits. Instruments of many samples are
// remembered, so that the chains of later candidates that pass them take their end at once.
std::optional<int64_t> XmInstrumentEnd(const FileView& file, const ChainMemo& memo, int64_t at) {
    sle32 headerSize;
    le16 samples;
    if (!file.Read(at, headerSize) || !file.Read(at + XmSampleCount, samples)) return {};
    if (samples == 0) return at + headerSize;
    if (samples > XmMaxSamples) return {};
    constexpr int64_t Failed = std::numeric_limits<int64_t>::min();
    const bool remembered = samples > 16 && memo.Active();
    if (remembered) {
        if (const std::optional<int64_t> known = memo.Recall(at)) {
            if (*known == Failed) return {};
            return *known;
        }
    }
    const auto end = [&]() -> std::optional<int64_t> {
        sle32 sampleHeaderSize;
        if (!file.Read(at + XmSampleHeaderSize, sampleHeaderSize)) return {};
        const int64_t stride = sampleHeaderSize;
        if (stride < 0 || stride > XmMaxSampleHeader) return {};
        // The sample headers, each led by the sample's length, must all lie in the file.
        const int64_t first = at + headerSize;
        const int64_t last = first + stride * (samples - 1);
        if (!EndsInside(file, first, last + 4 - first)) return {};
        int64_t total = 0;
        for (int s = 0; s < samples; ++s) {
            sle32 length;
            if (!file.Read(first + stride * s, length)) return {};
            total += length;
        }
        return first + stride * samples + total;
    }();
    if (remembered) memo.Record(at, end ? *end : Failed);
    return end;
}

// Whether a chunk code is one of those a later Windows tracker appends to its XM files behind
// the last sample: the song message, the MIDI setup, pattern and channel names, the channel
// plugins, an equaliser, and each plugin's data ("FX00" to "FX99", "F100" to "F255").
bool IsXmTrailerCode(const char (&code)[4]) {
    const std::string_view id(code, 4);
    for (const std::string_view known : {"text", "MIDI", "PNAM", "CNAM", "CHFX", "EQFX"}) {
        if (id == known) return true;
    }
    const auto digit = [](char c) { return c >= '0' && c <= '9'; };
    return code[0] == 'F' && (code[1] == 'X' || digit(code[1])) && digit(code[2]) && digit(code[3]);
}

// Where the trailer chunks from `at` on end: each a known code, a 32-bit size and that many
// bytes, up to the first unknown code or a chunk that the file cuts off. The walk from a position
// ends alike whoever began it, so it is recorded in the format's memo.
int64_t XmTrailerEnd(const FileView& file, const ChainMemo& memo, int64_t at) {
    EndingWalk walk(memo);
    for (;;) {
        if (const std::optional<int64_t> known = walk.Meet(at)) return *known;
        char code[4];
        le32 size;
        if (!file.Read(at, code) || !IsXmTrailerCode(code) || !file.Read(at + 4, size) ||
            !EndsInside(file, at, 8 + int64_t{size.value()})) {
            return walk.Finish(at);
        }
        at += 8 + int64_t{size.value()};
    }
}

}  // namespace

// ScreamTracker 3: "SCRM" at 44; the module ends where the sample stored last ends.
std::optional<Find> DetectS3m(const Match& m) {
    const int64_t start = m.position - 44;
    S3mHeader h;
    if (!m.file.Read(start, h)) return {};
    if (h.instruments < 1 || h.instruments > 99) return {};
    const int64_t instrumentPointers = S3mOrderList + h.orders;
    le16 instruments[99];
    if (!m.file.ReadBytes(start + instrumentPointers, instruments, 2 * int64_t{h.instruments})) {
        return {};
    }
    // The headers are read in the order they lie in the file, so that a walk touches each part of
    // the file once however the pointers run.
    const size_t count = h.instruments;
    std::array<uint16_t, 99> at;
    for (size_t i = 0; i < count; ++i) at[i] = instruments[i];
    // The sample data's paragraph is 24 bits wide, so that a module may hold more than a MiB.
    std::array<uint32_t, 99> samples;
    if (!ReadInOrder<MemSegWidth, MemSeg>(m.file, start, {at.data(), count}, S3mSampleParagraph,
                                          samples.data())) {
        return {};
    }
    // Where several instruments share the highest pointer, the first counts. Each instrument that
    // raises it has its length read, which must lie in the file; the last one's gives the end.
    uint32_t highest = 0;
    std::optional<size_t> last;
    for (size_t i = 0; i < count; ++i) {
        if (samples[i] <= highest) continue;
        highest = samples[i];
        last = i;
        if (!EndsInside(m.file, start + 16 * int64_t{at[i]} + S3mSampleLength, 4)) return {};
    }
    int64_t length = 0;
    bool lastInstrumentOff = false;
    if (last) {
        S3mSampleHeader s;
        if (!m.file.Read(start + 16 * int64_t{at[*last]}, s)) return {};
        const int64_t channels = (s.flags & S3mStereo) ? 2 : 1;
        const int64_t bytesPerSample = (s.flags & S3m16Bit) ? 2 : 1;
        length = 16 * int64_t{highest} + channels * bytesPerSample * s.length;
        // ModPlug Tracker fills the rest of the last sample's paragraph with 0x80.
        const int64_t padded = (length + 15) / 16 * 16;
        std::array<uint8_t, 15> pad;
        if (padded > length && EndsInside(m.file, start, length) &&
            m.file.ReadBytes(start + length, pad.data(), padded - length) &&
            std::all_of(pad.begin(), pad.begin() + (padded - length),
                        [](uint8_t b) { return b == 0x80; })) {
            length = padded;
        }
        lastInstrumentOff = s.volume > 64 || std::memcmp(s.mark, "SCRS", 4) != 0;
    } else {
        // A module of AdLib instruments only has no sample data at all; its patterns, each led by
        // its own packed length, are what it stores last. S3M has room for 256 patterns and
        // instruments together: a header that claims more is no S3M.
        if (h.patterns > S3mMaxPatterns) return {};
        le16 patterns[S3mMaxPatterns];
        const int64_t patternPointers = instrumentPointers + 2 * int64_t{h.instruments};
        if (!m.file.ReadBytes(start + patternPointers, patterns, 2 * int64_t{h.patterns})) {
            return {};
        }
        std::array<uint16_t, S3mMaxPatterns> stored;
        size_t kept = 0;
        for (size_t i = 0; i < h.patterns; ++i) {
            if (patterns[i] != 0) stored[kept++] = patterns[i];  // 0: none
        }
        std::array<uint32_t, S3mMaxPatterns> packed;
        if (!ReadInOrder<WordWidth, Word>(m.file, start, {stored.data(), kept}, 0, packed.data())) {
            return {};
        }
        for (size_t i = 0; i < kept; ++i) {
            length = std::max(length, 16 * int64_t{stored[i]} + packed[i]);
        }
    }
    if (!EndsInside(m.file, start, length)) return {};
    Find find{start, length, FormatId::S3m, Title(h.title)};
    const int off = (h.eof != 0x1A) + (h.type != 16) + (h.patterns > S3mMaxPatterns) +
                    (h.sampleFormat != 1 && h.sampleFormat != 2) + lastInstrumentOff;
    if (off > 0) {
        find.Doubt(off >= 2 ? Confidence::Low : Confidence::Medium,
                   "header fields out of range (end-of-text byte, type, patterns, sample format "
                   "or the last instrument)");
    }
    return find;
}

// FastTracker 2: the patterns, then the instruments with their sample headers and data, all back
// to back behind the header. Both are chains whose steps depend only on where they are, so the
// walks of different candidates that meet take each other's outcomes.
std::optional<Find> DetectXm(const Match& m) {
    const int64_t start = m.position;
    XmHeader h;
    if (!m.file.Read(start, h)) return {};
    if (std::string_view(h.idText, sizeof h.idText) != "Extended Module: ") return {};
    if (h.instruments > 128 || h.patterns > 256) return {};
    // Every position of both chains is recorded: a header's patterns usually lie far from it, and
    // a walk that stops at its first position reads nothing there.
    const std::optional<int64_t> instrumentsAt =
        CountedChain(m, FormatId::Xm, XmPatternWalk, CountedChain::Records::EveryPosition).Walk(
        start + 60 + int64_t{h.headerSize.value()}, h.patterns,
        [&](int64_t at) -> std::optional<int64_t> {
            sle32 headerLength;
            le16 packedSize;
            if (!m.file.Read(at, headerLength) || !m.file.Read(at + XmPackedSize, packedSize)) {
                return {};
            }
            return at + headerLength + packedSize;
        });
    if (!instrumentsAt) return {};
    const ChainMemo stepMemo(m, FormatId::Xm, XmInstrumentStep);
    const std::optional<int64_t> end =
        CountedChain(m, FormatId::Xm, XmInstrumentWalk, CountedChain::Records::EveryPosition).Walk(
        *instrumentsAt, h.instruments,
        [&](int64_t at) { return XmInstrumentEnd(m.file, stepMemo, at); });
    if (!end || !EndsInside(m.file, start, *end - start)) return {};
    // The chunks, then the extension blocks that editor writes since its version 1.17.
    const int64_t trailerEnd = XmTrailerEnd(m.file, ChainMemo(m, FormatId::Xm, XmTrailerWalk), *end);
    const int64_t length =
        ExtensionBlocksEnd(m.file, ChainMemo(m, FormatId::Xm, XmInstrumentFields),
                           ChainMemo(m, FormatId::Xm, XmSongFields), trailerEnd, h.instruments) -
        start;
    Find find{start, length, FormatId::Xm, Title(h.name)};
    if (h.headerSize < 20 || h.channels < 1 || h.channels > 128 || h.songLength > 256) {
        find.Doubt(Confidence::Low, "channel count, song length or header size out of range");
    }
    if (h.version < 0x0102 || h.version > 0x0104) find.Doubt(Confidence::Medium, "unknown version");
    if (h.eof != 0x1A) find.Doubt(Confidence::Medium, "no end-of-text byte after the name");
    return find;
}

// MultiTracker: header, sample records, orders, tracks, pattern table, comment, samples.
std::optional<Find> DetectMtm(const Match& m) {
    const int64_t start = m.position;
    if (m.file.Size() - start <= 100) return {};
    MtmHeader h;
    if (!m.file.Read(start, h)) return {};
    int64_t sampleBytes = 0;
    bool negativeSample = false;
    if (h.samples > 0) {
        // The records at once, from the first length field to the last.
        const int64_t first = start + int64_t{sizeof h} + MtmSampleLength;
        const int64_t span = MtmSampleRecord * (h.samples - 1) + 4;
        const uint8_t* lengths = m.file.Peek(first, span);
        if (lengths == nullptr) return {};
        for (int i = 0; i < h.samples; ++i) {
            sle32 length;
            std::memcpy(&length, lengths + MtmSampleRecord * i, sizeof length);
            sampleBytes += length;
            negativeSample = negativeSample || length < 0;
        }
    }
    // 194: the header and the 128-byte order table.
    const int64_t length = 194 + MtmSampleRecord * h.samples + 192 * int64_t{h.tracks} +
                           64 * (int64_t{h.lastPattern} + 1) + h.commentLength + sampleBytes;
    if (!EndsInside(m.file, start, length)) return {};
    Find find{start, length, FormatId::Mtm, Title(h.title)};
    int pansOff = 0;
    for (const uint8_t pan : h.panning) pansOff += pan > 15;
    if (pansOff > 0) find.Doubt(Confidence::Medium, "pan positions above 15");
    if (pansOff > 4 || h.channels < 1 || h.channels > 32 || h.lastPattern >= 128 ||
        h.lastOrder >= 128 || negativeSample) {
        find.Doubt(Confidence::Low,
                   "channels, pan positions, counts or sample lengths out of range");
    }
    if ((h.version & 0xF0) != 0x10) find.Doubt(Confidence::Medium, "unknown version");
    return find;
}

// PolyTracker: "PTMF" at 44; the module ends where the last sample record's data ends.
std::optional<Find> DetectPtm(const Match& m) {
    const int64_t start = m.position - 44;
    PtmHeader h;
    if (!m.file.Read(start, h)) return {};
    // PolyTracker stores 1 to 255 samples; a larger count would send the read of the last record
    // megabytes away.
    if (h.samples == 0 || h.samples > 255) return {};
    HeaderReader r(m.file, start);
    const int64_t last = PtmSampleRecords + PtmSampleRecord * (h.samples - 1);
    const int64_t length = int64_t{r.S32(last + PtmDataOffset)} + r.S32(last + PtmDataLength);
    if (!r.Complete()) return {};
    if (!EndsInside(m.file, start, length)) return {};
    Find find{start, length, FormatId::Ptm, Title(h.title)};
    const int off = (h.eof != 0x1A) + (h.version[1] != 2) + (h.channels < 1 || h.channels > 32) +
                    (h.patterns > 128) + (h.orders > 256);
    if (off > 0) {
        find.Doubt(off >= 2 ? Confidence::Low : Confidence::Medium,
                   "header fields out of range (end-of-text byte, version, channels, patterns or "
                   "orders)");
    }
    return find;
}

}  // namespace delvaro
