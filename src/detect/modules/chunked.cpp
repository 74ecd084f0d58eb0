// Modules made of tagged chunks, whose lengths are added up by a walk, and modules that carry
// their own size in one header field.
#include <cstddef>
#include <cstring>

#include "detect/detectors.h"

namespace delvaro {

namespace {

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

constexpr int64_t MdlFirstBlock = 5;
// Blocks counted at most, the first one included.
constexpr int MdlMaxBlocks = 17;

// "PACG" and "PSM " modules: the signature, then the size of what follows.
struct SizeFieldHeader {
    char magic[4];
    sle32 size;
};
static_assert(sizeof(SizeFieldHeader) == 8);

struct FnkHeader {
    char magic[4];  // "Funk"
    uint8_t info[4];
    sle32 fileLength;
};
static_assert(sizeof(FnkHeader) == 12 && offsetof(FnkHeader, fileLength) == 8);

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
    while (count < DmfMaxChunks) {
        char id[4];
        if (!r.Read(chunk, id)) return {};
        ++count;
        // The closing chunk has no length field: a module may end right behind its identifier.
        if (std::memcmp(id, "ENDE", 4) == 0) break;
        const int64_t length = r.S32(chunk + 4);
        if (!r.Complete()) return {};
        sum += length;
        chunk += 8 + length;
    }
    // The 66 header bytes, less the 4 of the closing chunk that has no length field.
    const int64_t length = sum + 8 * int64_t{count} + 62;
    if (!EndsInside(m.file, start, length)) return {};
    return Find{start, length, FormatId::Dmf, Title(h.title)};
}

// DigiTrakker: blocks of a 2-byte identifier, a 32-bit length and the contents from offset 5; the
// "SA" block (the sample data) is the last one, except in the first place.
std::optional<Find> DetectMdl(const Match& m) {
    const int64_t start = m.position;
    MdlHeader h;
    if (!m.file.Read(start, h)) return {};
    HeaderReader r(m.file, start);
    int64_t block = MdlFirstBlock;
    // The block at which the walk stops is the last one counted.
    for (int count = 2; count <= MdlMaxBlocks && r.Complete(); ++count) {
        block += 6 + int64_t{r.S32(block + 2)};  // now the offset of the next block
        if (r.BE16(block) == ('S' << 8 | 'A')) break;
    }
    const int64_t length = block + 6 + int64_t{r.S32(block + 2)};
    if (!r.Complete() || !EndsInside(m.file, start, length)) return {};
    return Find{start, length, FormatId::Mdl, Title(h.title)};
}

// SB Studio: the size at 4 counts the file less its first 8 bytes.
std::optional<Find> DetectPac(const Match& m) {
    SizeFieldHeader h;
    if (!m.file.Read(m.position, h)) return {};
    const int64_t length = int64_t{h.size.value()} + 8;
    if (!EndsInside(m.file, m.position, length)) return {};
    return Find{m.position, length, FormatId::Pac};
}

// FunkTracker: the field at 8 holds the length of the whole file.
std::optional<Find> DetectFnk(const Match& m) {
    FnkHeader h;
    if (!m.file.Read(m.position, h)) return {};
    const int64_t length = h.fileLength;
    if (!EndsInside(m.file, m.position, length)) return {};
    return Find{m.position, length, FormatId::Fnk};
}

// PSM: the size at 4 counts the file less 12 bytes.
std::optional<Find> DetectPsm(const Match& m) {
    SizeFieldHeader h;
    if (!m.file.Read(m.position, h)) return {};
    const int64_t length = int64_t{h.size.value()} + 12;
    if (!EndsInside(m.file, m.position, length)) return {};
    return Find{m.position, length, FormatId::Psm};
}

}  // namespace delvaro
