// Modules made of tagged chunks, whose lengths are added up by a walk, and modules that carry
// their own size in one header field.
#include <algorithm>
#include <cstddef>
#include <cstring>
#include <string_view>

#include "detect/detectors.h"

namespace delvaro {

namespace {

// Checks: the version 1 to 10; every chunk identifier four capitals or digits, every chunk length
// at least 0 and the walk ended on "ENDE". A version out of range makes a find medium; an
// identifier that is no text, a negative length or a walk without "ENDE" low.
struct DmfHeader {
    char magic[4];  // "DDMF"
    uint8_t version;
    char tracker[8];
    char title[30];
    char composer[20];
    uint8_t date[3];
};
static_assert(sizeof(DmfHeader) == 66 && offsetof(DmfHeader, title) == 13);

// The walk ends at "ENDE" or after this many chunk headers, whatever the lengths hold.
constexpr int DmfMaxChunks = 17;

struct MdlHeader {
    char magic[4];  // "DMDL"
    uint8_t version;
    char firstBlockId[2];
    sle32 firstBlockLength;
    char title[32];  // the first bytes of the first block's contents
};
static_assert(sizeof(MdlHeader) == 43 && offsetof(MdlHeader, firstBlockLength) == 7 &&
              offsetof(MdlHeader, title) == 11);

// Checks: the version at most 1.1 (0x11), the first block "IN" (the song's information); every
// block identifier two capitals or digits and every block length at least 0; the walk ended on the
// sample block "SA". A later version or a walk stopped at its bound makes a find medium; another
// first block, an identifier of other than capitals and digits or a negative length low.
constexpr int64_t MdlFirstBlock = 5;
// Blocks counted at most, the first one included.
constexpr int MdlMaxBlocks = 17;

// "PACG" and "PSM " modules: the signature, then the size of what follows.
// Checks (PAC): nothing but the size, so a find is medium, and low where the size claims more
// than a size field alone may vouch for. (PSM): the chunk "FILE" behind the size, the first of the
// chunks that hold the song; without it a find is low.
struct SizeFieldHeader {
    char magic[4];
    sle32 size;
};
static_assert(sizeof(SizeFieldHeader) == 8);

// Checks: the format text at 12, "F" and three more letters, digits or '*' ("Fk08", "F204"), and
// behind it the order list: pattern numbers below 128 up to the end mark 0xFF, both inside the
// file length. Without either a find is low: words meet the format text ("Funktionen, Fehler"),
// but text never holds the end mark.
struct FnkHeader {
    char magic[4];  // "Funk"
    uint8_t info[4];
    sle32 fileLength;
};
static_assert(sizeof(FnkHeader) == 12 && offsetof(FnkHeader, fileLength) == 8);

struct FnkSong {
    char format[4];
    uint8_t loopOrder;
    uint8_t orders[256];
};
static_assert(sizeof(FnkSong) == 261 && offsetof(FnkSong, orders) == 5);
constexpr int64_t FnkSongOffset = sizeof(FnkHeader);

// A capital letter or a digit, of which the formats' chunk identifiers are made.
bool IsIdChar(char c) { return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

// The older PSM layout's header; offsets count from the file's first byte.
struct OldPsmHeader {
    char magic[4];  // "PSM", 0xFE
    char title[59];
    uint8_t lineEnd;  // 0x1A
    uint8_t songType;
    uint8_t formatVersion;
    uint8_t patternVersion;
    uint8_t speed;
    uint8_t tempo;
    uint8_t masterVolume;
    le16 songLength;
    le16 orders;
    le16 patterns;
    le16 samples;
    le16 channelsPlayed;
    le16 channelsProcessed;
    le32 orderOffset;
    le32 panOffset;
    le32 patternOffset;
    le32 sampleOffset;
    le32 commentOffset;
    le32 patternBytes;  // of all patterns together
    uint8_t reserved[40];
};
static_assert(sizeof(OldPsmHeader) == 146 && offsetof(OldPsmHeader, lineEnd) == 63 &&
              offsetof(OldPsmHeader, songLength) == 70 && offsetof(OldPsmHeader, orderOffset) == 82 &&
              offsetof(OldPsmHeader, patternBytes) == 102);

struct OldPsmSample {
    char fileName[13];
    char name[24];
    le32 dataOffset;  // from the file's first byte
    le32 memoryOffset;
    le16 number;
    uint8_t flags;
    le32 length;  // in bytes
    le32 loopStart;
    le32 loopEnd;
    uint8_t finetune;
    uint8_t volume;
    le16 c2Speed;
};
static_assert(sizeof(OldPsmSample) == 64 && offsetof(OldPsmSample, dataOffset) == 37 &&
              offsetof(OldPsmSample, length) == 48);
constexpr int64_t OldPsmSampleRecord = sizeof(OldPsmSample);
// The editor numbers samples 1 to 255; the bound keeps the table's read small.
constexpr int OldPsmMaxSamples = 255;

}  // namespace

// Delusion: chunks of an identifier, a 32-bit length and the contents behind a 66-byte header,
// closed by a bare "ENDE".
std::optional<Find> DetectDmf(const Match& m) {
    const int64_t start = m.position;
    DmfHeader h;
    if (!m.file.Read(start, h)) return {};
    HeaderReader r(m.file, start);
    int64_t chunk = sizeof h;
    int64_t sum = 0;
    int count = 0;
    bool ended = false, textIds = true, negative = false;
    while (count < DmfMaxChunks) {
        char id[4];
        if (!r.Read(chunk, id)) return {};
        ++count;
        // The closing chunk has no length field: a module may end right behind its identifier.
        if (std::memcmp(id, "ENDE", 4) == 0) {
            ended = true;
            break;
        }
        for (const char c : id) textIds = textIds && IsIdChar(c);
        const int64_t length = r.S32(chunk + 4);
        if (!r.Complete()) return {};
        negative = negative || length < 0;
        sum += length;
        chunk += 8 + length;
    }
    // The 66 header bytes, less the 4 of the closing chunk that has no length field.
    const int64_t length = sum + 8 * int64_t{count} + 62;
    if (!EndsInside(m.file, start, length)) return {};
    Find find{start, length, FormatId::Dmf, Title(h.title)};
    if (!textIds || negative) find.Doubt(Confidence::Low, "chunk identifiers or lengths not sane");
    if (!ended) find.Doubt(Confidence::Low, "walk did not end on ENDE");
    if (h.version < 1 || h.version > 10) find.Doubt(Confidence::Medium, "version out of range");
    return find;
}

// DigiTrakker: blocks of a 2-byte identifier, a 32-bit length and the contents from offset 5; the
// "SA" block (the sample data) is the last one, except in the first place.
std::optional<Find> DetectMdl(const Match& m) {
    const int64_t start = m.position;
    MdlHeader h;
    if (!m.file.Read(start, h)) return {};
    HeaderReader r(m.file, start);
    int64_t block = MdlFirstBlock;
    bool sane = h.firstBlockLength >= 0, sampleBlock = false;
    const auto isText = [](uint16_t id) {
        return IsIdChar(static_cast<char>(id >> 8)) && IsIdChar(static_cast<char>(id & 0xFF));
    };
    // The block at which the walk stops is the last one counted.
    for (int count = 2; count <= MdlMaxBlocks && r.Complete(); ++count) {
        block += 6 + int64_t{r.S32(block + 2)};  // now the offset of the next block
        const uint16_t id = r.BE16(block);
        sane = sane && isText(id) && r.S32(block + 2) >= 0;
        if (id == ('S' << 8 | 'A')) {
            sampleBlock = true;
            break;
        }
    }
    const int64_t length = block + 6 + int64_t{r.S32(block + 2)};
    if (!r.Complete() || !EndsInside(m.file, start, length)) return {};
    Find find{start, length, FormatId::Mdl, Title(h.title)};
    if (std::memcmp(h.firstBlockId, "IN", 2) != 0 || !sane) {
        find.Doubt(Confidence::Low, "block identifiers or lengths not sane");
    }
    if (!sampleBlock) find.Doubt(Confidence::Medium, "walk stopped before the sample block");
    if (h.version > 0x11) find.Doubt(Confidence::Medium, "version above 1.1");
    return find;
}

// SB Studio: the size at 4 counts the file less its first 8 bytes.
std::optional<Find> DetectPac(const Match& m) {
    SizeFieldHeader h;
    if (!m.file.Read(m.position, h)) return {};
    const int64_t length = int64_t{h.size.value()} + 8;
    if (!EndsInside(m.file, m.position, length)) return {};
    Find find{m.position, length, FormatId::Pac};
    if (length > UnconfirmedLengthLimit) {
        find.Doubt(Confidence::Low, "only a size field to check, and it claims over 4 MiB");
    }
    find.Doubt(Confidence::Medium, "only a size field to check");
    return find;
}

// FunkTracker: the field at 8 holds the length of the whole file.
std::optional<Find> DetectFnk(const Match& m) {
    FnkHeader h;
    if (!m.file.Read(m.position, h)) return {};
    const int64_t length = h.fileLength;
    if (!EndsInside(m.file, m.position, length)) return {};
    Find find{m.position, length, FormatId::Fnk};
    FnkSong song;
    if (length < FnkSongOffset + int64_t{sizeof song} ||
        !m.file.Read(m.position + FnkSongOffset, song)) {
        find.Doubt(Confidence::Low, "file length too short for the order list");
        return find;
    }
    bool text = song.format[0] == 'F';
    for (const char c : song.format) {
        text = text && (IsIdChar(c) || (c >= 'a' && c <= 'z') || c == '*');
    }
    if (!text) find.Doubt(Confidence::Low, "no format text at 12");
    // Patterns are numbered in 7 bits. The mark closes every song shorter than the whole list, and
    // neither text nor most code holds it.
    const uint8_t* const orders = song.orders;
    const uint8_t* const end = std::find(orders, orders + sizeof song.orders, 0xFF);
    if (end == orders + sizeof song.orders ||
        std::any_of(orders, end, [](uint8_t order) { return order >= 128; })) {
        find.Doubt(Confidence::Low, "order list without its end mark or with patterns above 127");
    }
    return find;
}

// PSM: the size at 4 counts the file less 12 bytes.
std::optional<Find> DetectPsm(const Match& m) {
    SizeFieldHeader h;
    if (!m.file.Read(m.position, h)) return {};
    const int64_t length = int64_t{h.size.value()} + 12;
    if (!EndsInside(m.file, m.position, length)) return {};
    Find find{m.position, length, FormatId::Psm};
    char chunk[4];
    if (!m.file.Read(m.position + 8, chunk) || std::memcmp(chunk, "FILE", 4) != 0) {
        find.Doubt(Confidence::Low, "no FILE chunk behind the size");
    }
    return find;
}

// The older PSM layout: "PSM" 0xFE, a fixed header whose pointers lead to the order list, the pan
// table, the patterns and the sample headers, each 4 bytes behind its block's name; the sample
// data lies where each sample header says. The file ends with whichever lies furthest.
std::optional<Find> DetectOldPsm(const Match& m) {
    const int64_t start = m.position;
    OldPsmHeader h;
    if (!m.file.Read(start, h)) return {};
    // The fields every player checks: a song of this layout holds 1 to 32 channels.
    if (h.lineEnd != 0x1A || (h.formatVersion != 0x10 && h.formatVersion != 0x01) ||
        h.patternVersion != 0 || (h.songType & 3) != 0 || h.channelsPlayed > 32 ||
        h.channelsProcessed > 32 || std::max(h.channelsPlayed, h.channelsProcessed) == 0 ||
        h.samples > OldPsmMaxSamples) {
        return {};
    }
    const uint16_t channels = std::max(h.channelsPlayed, h.channelsProcessed);
    int64_t end = sizeof h;
    Find find{start, 0, FormatId::OldPsm, Title(h.title)};
    // Each block's name stands 4 bytes before the place its pointer gives. The patterns and the
    // sample headers size the file, so without their names it is no find; the order list and
    // the pan table are counted only where their names stand.
    const auto named = [&](uint32_t offset, std::string_view name) {
        char stored[4];
        return offset >= 4 && m.file.Read(start + offset - 4, stored) &&
               std::string_view(stored, 4) == name;
    };
    if (!named(h.patternOffset, "PPAT") || (h.samples > 0 && !named(h.sampleOffset, "PSAH"))) {
        return {};
    }
    end = std::max(end, int64_t{h.patternOffset} + h.patternBytes);
    if (named(h.orderOffset, "PORD")) {
        end = std::max(end, int64_t{h.orderOffset} + h.orders);
    } else {
        find.Doubt(Confidence::Medium, "no order list where the header points");
    }
    if (named(h.panOffset, "PPAN")) {
        end = std::max(end, int64_t{h.panOffset} + channels);
    } else {
        find.Doubt(Confidence::Medium, "no pan table where the header points");
    }
    if (h.samples > 0) {
        const int64_t table = int64_t{h.sampleOffset};
        const uint8_t* records =
            m.file.Peek(start + table, OldPsmSampleRecord * int64_t{h.samples});
        if (records == nullptr) return {};
        end = std::max(end, table + OldPsmSampleRecord * int64_t{h.samples});
        for (int i = 0; i < h.samples; ++i) {
            OldPsmSample sample;
            std::memcpy(&sample, records + OldPsmSampleRecord * i, sizeof sample);
            if (sample.length != 0) {
                end = std::max(end, int64_t{sample.dataOffset} + sample.length);
            }
        }
    }
    if (h.commentOffset != 0) {
        le16 commentLength;
        if (!m.file.Read(start + h.commentOffset, commentLength)) return {};
        end = std::max(end, int64_t{h.commentOffset} + 2 + commentLength);
    }
    if (!EndsInside(m.file, start, end)) return {};
    find.length = end;
    return find;
}

}  // namespace delvaro
