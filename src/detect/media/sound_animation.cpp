// Sampled sounds, animations and packed data: Creative Voice Files, AU sounds, FLI and FLC
// animations, QuickTime movies, LPF animations and Diet-compressed files.
#include <algorithm>
#include <cstddef>
#include <cstring>
#include <optional>
#include <string_view>

#include "detect/byte_walk.h"
#include "detect/detectors.h"
#include "detect/media/chain_checkpoints.h"

namespace delvaro {

namespace {

constexpr std::string_view VocSignature("Creative Voice File\x1A", 20);
// The blocks are taken to begin here; the header's own size field is not read.
constexpr int64_t VocBlocksOffset = 26;

struct AuHeader {
    char magic[4];    // ".snd"
    sbe32 dataOffset;  // the header's length
    sbe32 dataLength;
};
static_assert(sizeof(AuHeader) == 12);

struct QuickTimeAtom {
    sbe32 length;  // its 8 header bytes included
    char type[4];
};
static_assert(sizeof(QuickTimeAtom) == 8);

struct DietHeader {
    uint8_t unknown[6];
    char magic[3];     // "dlz"
    uint8_t sizeHigh;  // bits 16 to 23 of the packed size
    le16 sizeLow;
};
static_assert(sizeof(DietHeader) == 12 && offsetof(DietHeader, sizeHigh) == 9);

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
    ChainCheckpoints checkpoints(m, FormatId::Voc);
    // Every block takes at least 4 bytes, so the end of the file bounds the walk. The first
    // block counts as a data block whatever its type.
    for (bool first = true;; first = false) {
        if (!first) {
            if (const std::optional<int64_t> known = checkpoints.At(walk.Position())) {
                end = *known;
                break;
            }
        }
        uint8_t type;
        if (!walk.Next(type)) break;
        if (type == 0 && !first) {
            end = walk.Position();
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
    }
    checkpoints.Record(end);
    const int64_t length = end - m.position;
    if (!EndsInside(m.file, m.position, length)) return {};
    return Find{m.position, length, FormatId::Voc};
}

std::optional<Find> DetectAu(const Match& m) {
    AuHeader h;
    if (!m.file.Read(m.position, h)) return {};
    const int64_t length = int64_t{h.dataOffset.value()} + h.dataLength;
    if (!EndsInside(m.file, m.position, length)) return {};
    return Find{m.position, length, FormatId::Au};
}

// Called on the type word at offset 4; FLI and FLC alike.
std::optional<Find> DetectFli(const Match& m) {
    const int64_t start = m.position - 4;
    sle32 fileLength;
    if (!m.file.Read(start, fileLength)) return {};  // also a start before the file
    if (!EndsInside(m.file, start, fileLength)) return {};
    return Find{start, fileLength, m.bytes[0] == 0x12 ? FormatId::Flc : FormatId::Fli};
}

// Only the layout of a movie-data atom followed at once by the movie atom.
std::optional<Find> DetectQuickTime(const Match& m) {
    const int64_t start = m.position - 4;
    QuickTimeAtom movieData, movie;
    if (!m.file.Read(start, movieData)) return {};
    const int64_t movieDataLength = movieData.length;
    if (!m.file.Read(start + movieDataLength, movie)) return {};
    if (std::string_view(movie.type, sizeof movie.type) != "moov") return {};
    const int64_t length = movieDataLength + movie.length;
    if (!EndsInside(m.file, start, length)) return {};
    return Find{start, length, FormatId::QuickTime};
}

// Sized by the page table: each page lies in its own 64 KiB slot behind the table, in any order,
// and the furthest page's data ends the file. Where the table cannot give that end, the find runs
// to the end of the file.
std::optional<Find> DetectLpf(const Match& m) {
    const int64_t rest = m.file.Size() - m.position;
    if (!EndsInside(m.file, m.position, rest)) return {};
    const std::optional<int64_t> end = LpfEnd(m.file, m.position);
    const int64_t length = end && EndsInside(m.file, m.position, *end) ? *end : rest;
    return Find{m.position, length, FormatId::Lpf};
}

std::optional<Find> DetectDiet(const Match& m) {
    const int64_t start = m.position - 6;
    DietHeader h;
    if (!m.file.Read(start, h)) return {};  // also a start before the file
    const int64_t length = int64_t{h.sizeHigh} * 65536 + h.sizeLow + 17;
    if (!EndsInside(m.file, start, length)) return {};
    return Find{start, length, FormatId::Diet};
}

}  // namespace delvaro
