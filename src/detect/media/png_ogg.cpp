// PNG pictures, walked chunk by chunk to IEND, and Ogg streams, walked page by page to the end
// of every logical stream they began. Both carry a CRC-32 in every chunk or page, and a range is
// taken only where each one is right.
#include <algorithm>
#include <array>
#include <cstddef>
#include <string_view>
#include <vector>

#include "detect/detectors.h"
#include "platform/crc32.h"

namespace delvaro {

namespace {

// Ogg's CRC (polynomial 0x04C11DB7, not reflected, no final inversion) differs from PNG's, which
// is zlib's CRC-32.
constexpr std::array<uint32_t, 256> DirectCrcTable() {
    std::array<uint32_t, 256> table{};
    for (uint32_t n = 0; n < 256; ++n) {
        uint32_t c = n << 24;
        for (int k = 0; k < 8; ++k) c = (c & 0x80000000u) != 0 ? (c << 1) ^ 0x04C11DB7u : c << 1;
        table[n] = c;
    }
    return table;
}
constexpr std::array<uint32_t, 256> OggCrc = DirectCrcTable();

// Runs PNG's CRC register over count bytes of the file; false where they are not all in it.
bool PngCrcOver(const FileView& file, int64_t position, int64_t count, uint32_t& crc) {
    while (count > 0) {
        const int64_t step = std::min(count, FileView::WindowSize);
        const uint8_t* bytes = file.Peek(position, step);
        if (bytes == nullptr) return false;
        crc = Crc32Update(crc, bytes, static_cast<size_t>(step));
        position += step;
        count -= step;
    }
    return true;
}

constexpr std::string_view PngSignature("\x89PNG\r\n\x1A\n", 8);

struct PngChunkHeader {
    be32 length;  // of the data; the type and the CRC come on top
    char type[4];
};
static_assert(sizeof(PngChunkHeader) == 8);

bool IsLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

struct OggPageHeader {
    char magic[4];  // "OggS"
    uint8_t version;
    uint8_t type;  // 0x01 continued packet, 0x02 first page of a stream, 0x04 its last
    uint8_t granule[8];
    le32 serial;
    le32 sequence;
    le32 crc;
    uint8_t segments;
};
static_assert(sizeof(OggPageHeader) == 27 && offsetof(OggPageHeader, crc) == 22);

// The size of the page at the position, its CRC checked; 0 where no sound page lies there.
int64_t OggPageSize(const FileView& file, int64_t position, OggPageHeader& h) {
    if (!file.Read(position, h)) return 0;
    if (std::string_view(h.magic, sizeof h.magic) != "OggS" || h.version != 0) return 0;
    const uint8_t* lacing = file.Peek(position + int64_t{sizeof h}, h.segments);
    if (h.segments != 0 && lacing == nullptr) return 0;
    int64_t size = int64_t{sizeof h} + h.segments;
    for (int i = 0; i < h.segments; ++i) size += lacing[i];
    // At most 27 + 255 + 255 * 255 bytes, inside one window.
    const uint8_t* page = file.Peek(position, size);
    if (page == nullptr) return 0;
    uint32_t crc = 0;
    for (int64_t i = 0; i < size; ++i) {
        const uint8_t b = i >= 22 && i < 26 ? 0 : page[i];  // the CRC field counts as zeros
        crc = (crc << 8) ^ OggCrc[((crc >> 24) ^ b) & 0xFF];
    }
    return crc == h.crc ? size : 0;
}

}  // namespace

// The chunks from the signature on, each checked by its CRC, up to and including IEND. IHDR
// comes first (after Apple's CgBI chunk where there is one) and gives the picture's size.
std::optional<Find> DetectPng(const Match& m) {
    const int64_t start = m.position;
    char signature[8];
    if (!m.file.Read(start, signature)) return {};
    if (std::string_view(signature, sizeof signature) != PngSignature) return {};
    int64_t offset = sizeof signature;
    int64_t width = -1, height = -1;
    // Each chunk takes at least 12 bytes, so the file's end bounds the walk.
    for (int chunk = 0;; ++chunk) {
        PngChunkHeader c;
        if (!m.file.Read(start + offset, c)) return {};
        const std::string_view type(c.type, sizeof c.type);
        const int64_t length = c.length;
        if (length > 0x7FFFFFFF || !std::all_of(c.type, c.type + 4, IsLetter)) return {};
        uint32_t crc = 0xFFFFFFFFu;
        be32 stored;
        if (!PngCrcOver(m.file, start + offset + 4, 4 + length, crc) ||
            !m.file.Read(start + offset + 8 + length, stored) || (crc ^ 0xFFFFFFFFu) != stored) {
            return {};
        }
        if (type == "IHDR") {
            be32 size[2];
            if (length != 13 || width >= 0 || !m.file.Read(start + offset + 8, size)) return {};
            width = size[0];
            height = size[1];
        } else if (width < 0 && !(chunk == 0 && type == "CgBI")) {
            return {};
        }
        offset += 12 + length;
        if (type == "IEND") break;
    }
    return Find{start, offset, FormatId::Png, Resolution(width, height)};
}

// From a stream's first page on, until every stream that began has ended; a new first page right
// after that starts the next link of a chained file. A page whose CRC is wrong, or that belongs to
// no stream that began, ends the walk: the find ends with the last link that was whole.
std::optional<Find> DetectOgg(const Match& m) {
    constexpr size_t MostStreams = 256;
    const int64_t start = m.position;
    std::vector<uint32_t> open;  // serials begun and not yet ended
    int64_t offset = 0;
    int64_t end = 0;
    // Each page takes at least 27 bytes, so the file's end bounds the walk.
    for (;;) {
        OggPageHeader h;
        const int64_t size = OggPageSize(m.file, start + offset, h);
        if (size == 0) break;
        const auto stream = std::find(open.begin(), open.end(), h.serial.value());
        if ((h.type & 0x02) != 0) {
            if (stream != open.end() || open.size() == MostStreams) break;
            open.push_back(h.serial);
        } else if (stream == open.end()) {
            break;
        }
        if ((h.type & 0x04) != 0) {
            open.erase(std::find(open.begin(), open.end(), h.serial.value()));
        }
        offset += size;
        if (open.empty()) end = offset;
    }
    if (end == 0) return {};
    return Find{start, end, FormatId::Ogg};
}

}  // namespace delvaro
