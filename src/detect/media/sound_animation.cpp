// Sampled sounds, animations and packed data: Creative Voice Files, AU sounds, FLI and FLC
// animations, QuickTime movies, LPF animations and Diet-compressed files.
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstring>
#include <optional>
#include <string_view>

#include "detect/byte_walk.h"
#include "detect/detectors.h"
#include "detect/media/chain_checkpoints.h"
#include "detect/media/crc16_register.h"
#include "detect/media/movie_atoms.h"

namespace delvaro {

namespace {

constexpr std::string_view VocSignature("Creative Voice File\x1A", 20);
// The blocks are taken to begin here; the header's own size field is not read.
constexpr int64_t VocBlocksOffset = 26;

// A new-format sound block (type 9) has a 12-byte sound header (rate, bits, channels, codec,
// reserved) that its size counts, as the 2 bytes of a type 1 block do. A writer of 16-bit files
// (SoX) counts the samples plus 2, times the 2 bytes of a sample, which leaves it 8 short: such a
// block ends 8 bytes behind its size. Readers that follow the size read those 8 bytes as the next
// block; the known writer's pattern, 16 bits a sample and a block or the terminator 8 bytes on,
// is no doubt about the file.
constexpr uint8_t VocNewSoundBlock = 9;
constexpr int64_t VocNewSoundMiscount = 8;
constexpr int64_t VocNewSoundBitsOffset = 4 + 4;  // behind the block header and the rate
constexpr uint8_t VocLastBlockType = 9;

// Whether a block can begin at the position: the terminator, or a block of a known type that the
// file holds whole.
bool VocBlockAt(const FileView& file, int64_t position) {
    uint8_t type;
    if (!file.Read(position, type) || type > VocLastBlockType) return false;
    if (type == 0) return true;
    uint8_t size[3];
    if (!file.Read(position + 1, size)) return false;
    const int64_t blockSize = size[0] | size[1] << 8 | size[2] << 16;
    return EndsInside(file, position, 4 + blockSize);
}

// Whether no block begins where the size field ends a new-format sound block, and one begins 8
// bytes on.
bool VocSizeMiscounted(const FileView& file, int64_t end) {
    return !VocBlockAt(file, end) && VocBlockAt(file, end + VocNewSoundMiscount);
}

// Checked: the header's size 26 and its check word, the version's complement plus 0x1234 (else
// medium); the first block of a known type, 1 to 9 (else medium); a walk that ended on the
// terminator (else medium: the find ends with its last whole block, before the end of the file or
// a block of a type over 9). Where the header is wrong the signature is all that is left, and it
// stands in the strings of the programs that read the format: the find is low unless the first
// block is of a known type and the walk ends on the terminator.
struct VocHeader {
    char signature[20];
    le16 headerSize;
    le16 version;
    le16 check;
};
static_assert(sizeof(VocHeader) == 26);

void RateVoc(const FileView& file, Find& find) {
    VocHeader h;
    uint8_t firstType = 0, last = 1;
    const bool headerRight = file.Read(find.start, h) && h.headerSize == VocBlocksOffset &&
                             static_cast<uint16_t>(~h.version + 0x1234) == h.check;
    const bool firstKnown = file.Read(find.start + VocBlocksOffset, firstType) &&
                            firstType != 0 && firstType <= VocLastBlockType;
    const bool terminated = file.Read(find.start + find.length - 1, last) && last == 0;
    if (!headerRight && (!firstKnown || !terminated)) {
        find.Doubt(Confidence::Low, "header wrong and blocks unconfirmed");
    }
    if (!headerRight) find.Doubt(Confidence::Medium, "header size or check word wrong");
    if (!firstKnown) find.Doubt(Confidence::Medium, "first block of an unknown type");
    if (!terminated) find.Doubt(Confidence::Medium, "no terminator");
}

// Checked: a header of at least 24 bytes, an encoding of 1 to 27, a sample rate of 1 Hz to 10 MHz
// and 1 to 256 channels (else low).
struct AuHeader {
    char magic[4];    // ".snd"
    sbe32 dataOffset;  // the header's length
    sbe32 dataLength;
};
static_assert(sizeof(AuHeader) == 12);
struct AuFormat {  // behind the header's first fields
    be32 encoding;
    be32 sampleRate;
    be32 channels;
};
static_assert(sizeof(AuFormat) == 12);

// Checked: a length of at least the 128-byte header; frames (any number: long intros have
// thousands) of 1 to 4096 by 1 to 4096 pixels; a depth of 8 (FLC also 1, 15, 16 or 24); the first frame's chunk (at 128, or where an
// FLC's header points) of type 0xF1FA, or the prefix chunk 0xF100 (else low: two bytes and a
// length are all the search matched).
struct FliHeader {
    sle32 fileLength;
    le16 type;
    le16 frames;
    le16 width;
    le16 height;
    le16 depth;
    le16 flags;
    uint8_t misc[64];
    le32 firstFrame;  // FLC: from the file's first byte
};
static_assert(sizeof(FliHeader) == 84 && offsetof(FliHeader, firstFrame) == 80);
constexpr int64_t FliFramesOffset = 128;

void RateFli(const FileView& file, Find& find) {
    FliHeader h;
    if (find.length < FliFramesOffset + 6 || !file.Read(find.start, h)) {
        find.Doubt(Confidence::Low, "shorter than its header");
        return;
    }
    const bool flc = find.format == FormatId::Flc;
    const uint16_t depth = h.depth;
    const bool depthKnown =
        depth == 8 || (flc && (depth == 1 || depth == 15 || depth == 16 || depth == 24));
    if (h.frames == 0 || h.width == 0 || h.width > 4096 || h.height == 0 ||
        h.height > 4096 || !depthKnown) {
        find.Doubt(Confidence::Low, "frames, size or depth out of range");
    }
    const int64_t first =
        flc && h.firstFrame >= FliFramesOffset && int64_t{h.firstFrame} + 6 <= find.length
            ? int64_t{h.firstFrame}
            : FliFramesOffset;
    le16 chunkType;
    if (!file.Read(find.start + first + 4, chunkType) ||
        (chunkType != 0xF1FA && chunkType != 0xF100)) {
        find.Doubt(Confidence::Low, "no frame chunk behind the header");
    }
}

// Checked: both atoms at least their 8 header bytes long (else low: 0 and 1 mean other sizes);
// the movie atom's first child "mvhd" (else medium).
struct QuickTimeAtom {
    sbe32 length;  // its 8 header bytes included
    char type[4];
};
static_assert(sizeof(QuickTimeAtom) == 8);

// A Diet data file: a stub, then this header from "dlz" on, then the packed data. Diet 1.44 and
// 1.45 write a stub of six bytes (a program that ends at once, so that the file does no harm when
// run, and 0x9D 0x89); 1.02 to 1.20 only the last two. Checked: a stub (else low, since "dlz" and
// a size are all that is left; the find then begins 6 bytes before "dlz"), then the CRC-16 of the
// packed data (else medium).
struct DietHeader {
    char magic[3];     // "dlz"
    uint8_t sizeHigh;  // bits 16 to 23 of the packed size (the top four are flags in Diet's own use)
    le16 sizeLow;
    le16 crc;          // CRC-16 (reflected 0xA001, from 0) of the packed data
    uint8_t originalHigh;
    le16 originalLow;
};
static_assert(sizeof(DietHeader) == 11 && offsetof(DietHeader, crc) == 6);
constexpr uint8_t DietExitStub[6] = {0xB4, 0x4C, 0xCD, 0x21, 0x9D, 0x89};

using DietCrc16 = Crc16Register<0xA001, true>;

// Checked: the header and the page table sane, giving the end (else low: the find runs to the end
// of the file).
struct LpfHeader {
    char magic[4];  // "LPF "
    le16 maxPages;
    le16 pagesInUse;
    le32 records;
    le16 maxRecordsPerPage;
    le16 pageTableOffset;
    char anim[4];  // "ANIM"
};
static_assert(sizeof(LpfHeader) == 20 && offsetof(LpfHeader, anim) == 16);

struct LpfPage {
    le16 baseRecord;
    le16 records;
    le16 bytes;  // of record data, behind the page's header and its record sizes
};
static_assert(sizeof(LpfPage) == 6);

// The end of the furthest page's data, or nothing where the header or the table is not sane.
std::optional<int64_t> LpfEnd(const FileView& file, int64_t start) {
    constexpr int64_t PageSlot = 65536;
    LpfHeader h;
    if (!file.Read(start, h)) return {};
    if (std::string_view(h.anim, sizeof h.anim) != "ANIM") return {};
    if (h.maxPages == 0 || h.maxPages > 256 || h.pagesInUse > h.maxPages) return {};
    if (h.maxRecordsPerPage == 0 || h.maxRecordsPerPage > 256) return {};
    if (h.pageTableOffset < int64_t{sizeof h}) return {};
    const int64_t firstPage = h.pageTableOffset + int64_t{sizeof(LpfPage)} * h.maxPages;
    // The pages in use, at most 256 of 6 bytes: one look.
    const int64_t tableBytes = int64_t{sizeof(LpfPage)} * h.pagesInUse;
    const uint8_t* table = file.Peek(start + h.pageTableOffset, tableBytes);
    if (table == nullptr && tableBytes > 0) return {};
    std::optional<int64_t> end;
    for (int64_t i = 0; i < h.pagesInUse; ++i) {
        LpfPage page;
        std::memcpy(&page, table + sizeof page * static_cast<size_t>(i), sizeof page);
        if (page.records == 0) continue;  // a slot not in use, which a later edit may fill
        const int64_t used = 8 + 2 * int64_t{page.records} + page.bytes;
        if (page.records > h.maxRecordsPerPage || used > PageSlot) return {};
        end = std::max(end.value_or(0), firstPage + i * PageSlot + used);
    }
    return end;
}

}  // namespace

// Walked block by block to the terminator. A file that ends before it keeps its whole blocks.
std::optional<Find> DetectVoc(const Match& m) {
    char signature[20];
    if (!m.file.Read(m.position, signature)) return {};
    if (std::string_view(signature, sizeof signature) != VocSignature) return {};
    ByteWalk walk(m.file, m.position + VocBlocksOffset);
    // Behind the last whole block (or the terminator): from any block after the first on, this
    // does not depend on where the walk came from.
    int64_t end = walk.Position();
    // Where the last new-format sound block whose size fell 8 bytes short begins, and the last
    // such block not of 16 bits, which the one writer known to miscount does not write; a
    // checkpoint's second slot keeps which of them come behind it, for the walks that stop there.
    int64_t lastMiscount = -1, lastOddMiscount = -1;
    int64_t miscountsAhead = 0;
    ChainCheckpoints checkpoints(m, FormatId::Voc, 2);
    // Every block takes at least 4 bytes, so the end of the file bounds the walk. The first
    // block counts as a data block whatever its type; after it, a type the format does not
    // define ends the walk, as it ends a reader's.
    for (bool first = true;; first = false) {
        if (!first) {
            if (const std::optional<int64_t> known =
                    checkpoints.At(walk.Position(), 0, walk.Position())) {
                end = *known;
                miscountsAhead = checkpoints.Also(1).value_or(0);
                break;
            }
        }
        const int64_t blockAt = walk.Position();
        uint8_t type;
        if (!walk.Next(type)) break;
        if (!first && (type == 0 || type > VocLastBlockType)) {
            if (type == 0) end = walk.Position();
            break;
        }
        uint32_t sizeBytes[3];
        uint32_t size = 0;
        bool whole = true;
        for (int i = 0; i < 3 && whole; ++i) {
            whole = walk.NextBE(1, sizeBytes[i]);
            size |= sizeBytes[i] << (8 * i);
        }
        if (!whole || !walk.Skip(size)) break;
        end = walk.Position();
        if (type == VocNewSoundBlock && VocSizeMiscounted(m.file, end)) {
            walk.Skip(VocNewSoundMiscount);
            end = walk.Position();
            lastMiscount = blockAt;
            uint8_t bits = 0;
            if (!m.file.Read(blockAt + VocNewSoundBitsOffset, bits) || bits != 16) {
                lastOddMiscount = blockAt;
            }
        }
    }
    checkpoints.Record(end);
    checkpoints.RecordEach(
        [&](int64_t at) {
            return std::optional<int64_t>(miscountsAhead | (lastMiscount >= at ? 1 : 0) |
                                          (lastOddMiscount >= at ? 2 : 0));
        },
        1);
    const int64_t length = end - m.position;
    if (!EndsInside(m.file, m.position, length)) return {};
    Find find{m.position, length, FormatId::Voc};
    RateVoc(m.file, find);
    const bool miscounted = lastMiscount >= 0 || (miscountsAhead & 1) != 0;
    const bool oddMiscount = lastOddMiscount >= 0 || (miscountsAhead & 2) != 0;
    if (miscounted && oddMiscount) {
        find.Doubt(Confidence::Medium, "a sound block 8 bytes longer than its size");
    }
    return find;
}

std::optional<Find> DetectAu(const Match& m) {
    AuHeader h;
    if (!m.file.Read(m.position, h)) return {};
    // A data length of all ones is the format's "not known" (a sound written to a pipe): its data
    // runs to the end of the file, which is all the bound there is; the sum would end the find
    // inside its own header.
    const bool lengthKnown = h.dataLength != -1;
    const int64_t length = lengthKnown ? int64_t{h.dataOffset.value()} + h.dataLength
                                       : m.file.Size() - m.position;
    if (!EndsInside(m.file, m.position, length)) return {};
    Find find{m.position, length, FormatId::Au};
    find.restOfData = !lengthKnown;
    if (!lengthKnown) find.Doubt(Confidence::Low, "data length not known: the rest of the file");
    AuFormat f;
    constexpr int64_t HeaderBytes = sizeof h + sizeof f;
    if (h.dataOffset < HeaderBytes || length < HeaderBytes || !m.file.Read(m.position + 12, f)) {
        return find.Doubt(Confidence::Low, "shorter than its header");
    }
    if (f.encoding == 0 || f.encoding > 27 || f.sampleRate == 0 || f.sampleRate > 10'000'000 ||
        f.channels == 0 || f.channels > 256) {
        find.Doubt(Confidence::Low, "encoding, sample rate or channels out of range");
    }
    return find;
}

// Called on the type word at offset 4; FLI and FLC alike.
std::optional<Find> DetectFli(const Match& m) {
    const int64_t start = m.position - 4;
    sle32 fileLength;
    if (!m.file.Read(start, fileLength)) return {};  // also a start before the file
    int64_t length = fileLength;
    // Some writers count the last frame rounded up to an even size but leave its pad byte out
    // (Pillow's hopper.fli): the file then ends one byte short of an even length field.
    const bool padLeftOut = length > 0 && length % 2 == 0 && !EndsInside(m.file, start, length) &&
                            EndsInside(m.file, start, length - 1);
    if (padLeftOut) --length;
    if (!EndsInside(m.file, start, length)) return {};
    Find find{start, length, m.bytes[0] == 0x12 ? FormatId::Flc : FormatId::Fli};
    RateFli(m.file, find);
    if (padLeftOut) find.Doubt(Confidence::Medium, "a byte short of its length: no last pad byte");
    return find;
}

// A movie-data atom followed at once by the movie atom; any other layout is walked atom by atom.
std::optional<Find> DetectQuickTime(const Match& m) {
    if (MovieAtomIncluded(m)) return {};  // the media data of a movie found from its start
    const int64_t start = m.position - 4;
    QuickTimeAtom movieData, movie;
    if (!m.file.Read(start, movieData)) return {};
    const int64_t movieDataLength = movieData.length;
    if (!m.file.Read(start + movieDataLength, movie)) return DetectMovie(m);
    if (std::string_view(movie.type, sizeof movie.type) != "moov") return DetectMovie(m);
    const int64_t length = movieDataLength + movie.length;
    if (!EndsInside(m.file, start, length)) return DetectMovie(m);
    IncludeMovieAtom(m, start + movieDataLength + 4);
    Find find{start, length, FormatId::QuickTime};
    char child[4] = {};
    if (movieDataLength < int64_t{sizeof movie} || movie.length < int32_t{sizeof movie}) {
        find.Doubt(Confidence::Low, "an atom shorter than its header");
    } else if (!m.file.Read(start + movieDataLength + 12, child) ||
               std::string_view(child, sizeof child) != "mvhd") {
        find.Doubt(Confidence::Medium, "no movie header first in the movie atom");
    }
    return find;
}

// Sized by the page table: each page lies in its own 64 KiB slot behind the table, in any order,
// and the furthest page's data ends the file. Where the table cannot give that end, the find runs
// to the end of the file.
std::optional<Find> DetectLpf(const Match& m) {
    const int64_t rest = m.file.Size() - m.position;
    if (!EndsInside(m.file, m.position, rest)) return {};
    const std::optional<int64_t> end = LpfEnd(m.file, m.position);
    const bool known = end && EndsInside(m.file, m.position, *end);
    Find find{m.position, known ? *end : rest, FormatId::Lpf};
    find.restOfData = !known;
    if (!known) find.Doubt(Confidence::Low, "page table not sane: the rest of the file");
    return find;
}

std::optional<Find> DetectDiet(const Match& m) {
    uint8_t before[6], justBefore[2];
    const bool longStub = m.file.Read(m.position - 6, before) &&
                          std::memcmp(before, DietExitStub, sizeof before) == 0;
    const bool shortStub = !longStub && m.file.Read(m.position - 2, justBefore) &&
                           std::memcmp(justBefore, DietExitStub + 4, sizeof justBefore) == 0;
    const int64_t start = m.position - (shortStub ? 2 : 6);
    DietHeader h;
    // Also a start before the file. The length takes in the whole header, so a header that the
    // file ends inside fails the end check too.
    if (start < 0 || !m.file.Read(m.position, h)) return {};
    const int64_t dataOffset = m.position + int64_t{sizeof h} - start;
    const int64_t length = int64_t{h.sizeHigh} * 65536 + h.sizeLow + dataOffset;
    if (!EndsInside(m.file, start, length)) return {};
    Find find{start, length, FormatId::Diet};
    if (!longStub && !shortStub) return find.Doubt(Confidence::Low, "no Diet stub before \"dlz\"");
    const std::optional<uint16_t> crc = DietCrc16::OfRange(
        m.file, MemoOf(m, FormatId::Diet), start + dataOffset, length - dataOffset,
        [](int64_t at) { return at; });
    if (!crc || *crc != h.crc) {
        find.Doubt(Confidence::Medium, "packed data's CRC wrong");
    }
    return find;
}

}  // namespace delvaro
