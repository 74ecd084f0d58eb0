// Modules whose length follows from their instrument or sample tables: the sample data that lies
// last in the file, or a walk over every pattern and instrument.
#include <cstddef>
#include <string_view>

#include "detect/detectors.h"

namespace delvaro {

namespace {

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

// Where the instrument and pattern pointers begin, and the fields of an instrument header.
constexpr int64_t S3mOrderList = 96;
constexpr int64_t S3mSampleParagraph = 14;  // in the instrument header
constexpr int64_t S3mSampleLength = 16;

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

}  // namespace

// ScreamTracker 3: "SCRM" at 44; the module ends where the sample stored last ends.
std::optional<Find> DetectS3m(const Match& m) {
    const int64_t start = m.position - 44;
    S3mHeader h;
    if (!m.file.Read(start, h)) return {};
    if (h.instruments < 1 || h.instruments > 99) return {};
    HeaderReader r(m.file, start);
    const int64_t instrumentPointers = S3mOrderList + h.orders;
    uint16_t highest = 0;
    int64_t length = 0;
    for (int i = 0; i < h.instruments && r.Complete(); ++i) {
        const int64_t instrument = 16 * int64_t{r.LE16(instrumentPointers + 2 * i)};
        const uint16_t sample = r.LE16(instrument + S3mSampleParagraph);
        // Where several instruments share the highest pointer, the first counts.
        if (sample > highest) {
            highest = sample;
            length = 16 * int64_t{sample} + r.S32(instrument + S3mSampleLength);
        }
    }
    // A module of AdLib instruments only has no sample data at all; its patterns, each led by
    // its own packed length, are what it stores last.
    if (highest == 0) {
        const int64_t patternPointers = instrumentPointers + 2 * int64_t{h.instruments};
        for (int i = 0; i < h.patterns && r.Complete(); ++i) {
            const int64_t pattern = 16 * int64_t{r.LE16(patternPointers + 2 * i)};
            if (pattern == 0) continue;  // a pattern that is not stored
            const int64_t end = pattern + r.LE16(pattern);
            if (end > length) length = end;
        }
    }
    if (!r.Complete() || !EndsInside(m.file, start, length)) return {};
    return Find{start, length, FormatId::S3m, Title(h.title)};
}

// FastTracker 2: the patterns, then the instruments with their sample headers and data, all back
// to back behind the header.
std::optional<Find> DetectXm(const Match& m) {
    const int64_t start = m.position;
    XmHeader h;
    if (!m.file.Read(start, h)) return {};
    if (std::string_view(h.idText, sizeof h.idText) != "Extended Module: ") return {};
    if (h.instruments > 128 || h.patterns > 256) return {};
    HeaderReader r(m.file, start);
    int64_t p = 60 + int64_t{h.headerSize.value()};
    for (int i = 0; i < h.patterns && r.Complete(); ++i) {
        const int64_t headerLength = r.S32(p);
        const uint16_t packedSize = r.LE16(p + XmPackedSize);
        p += headerLength + packedSize;
    }
    int64_t q = p;
    for (int i = 0; i < h.instruments && r.Complete(); ++i) {
        const int64_t headerSize = r.S32(q);
        const uint16_t samples = r.LE16(q + XmSampleCount);
        if (samples == 0) {
            q += headerSize;
            continue;
        }
        const int64_t sampleHeaderSize = r.S32(q + XmSampleHeaderSize);
        int64_t sampleHeader = q + headerSize;
        int64_t total = 0;
        for (int s = 0; s < samples && r.Complete(); ++s) {
            total += r.S32(sampleHeader);
            sampleHeader += sampleHeaderSize;
        }
        q = sampleHeader + total;
    }
    const int64_t length = q;
    if (!r.Complete() || !EndsInside(m.file, start, length)) return {};
    return Find{start, length, FormatId::Xm, Title(h.name)};
}

// MultiTracker: header, sample records, orders, tracks, pattern table, comment, samples.
std::optional<Find> DetectMtm(const Match& m) {
    const int64_t start = m.position;
    if (m.file.Size() - start <= 100) return {};
    MtmHeader h;
    if (!m.file.Read(start, h)) return {};
    HeaderReader r(m.file, start);
    int64_t sampleBytes = 0;
    for (int i = 0; i < h.samples && r.Complete(); ++i) {
        sampleBytes += r.S32(int64_t{sizeof h} + MtmSampleRecord * i + MtmSampleLength);
    }
    // 194: the header and the 128-byte order table.
    const int64_t length = 194 + MtmSampleRecord * h.samples + 192 * int64_t{h.tracks} +
                           64 * (int64_t{h.lastPattern} + 1) + h.commentLength + sampleBytes;
    if (!r.Complete() || !EndsInside(m.file, start, length)) return {};
    return Find{start, length, FormatId::Mtm, Title(h.title)};
}

// PolyTracker: "PTMF" at 44; the module ends where the last sample record's data ends.
std::optional<Find> DetectPtm(const Match& m) {
    const int64_t start = m.position - 44;
    PtmHeader h;
    if (!m.file.Read(start, h)) return {};
    if (h.samples == 0) return {};
    HeaderReader r(m.file, start);
    const int64_t last = PtmSampleRecords + PtmSampleRecord * (h.samples - 1);
    const int64_t length = int64_t{r.S32(last + PtmDataOffset)} + r.S32(last + PtmDataLength);
    if (!r.Complete()) return {};
    if (!EndsInside(m.file, start, length)) return {};
    return Find{start, length, FormatId::Ptm, Title(h.title)};
}

}  // namespace delvaro
