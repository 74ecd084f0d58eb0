// Still pictures: Windows bitmaps, GIF, JFIF JPEG, 256-colour PCX and ColoRIX images. GIF and
// JPEG are sized by walking their blocks and segments, PCX by decoding its run-length data.
#include <cstdlib>
#include <string>
#include <string_view>

#include "detect/detectors.h"
#include "detect/byte_walk.h"

namespace delvaro {

namespace {

struct BmpSize {
    sle32 width;
    sle32 height;  // negative for top-down bitmaps
};
static_assert(sizeof(BmpSize) == 8);

struct GifHeader {
    char signature[6];  // "GIF87a" or "GIF89a"
    le16 width;         // logical screen
    le16 height;
    uint8_t flags;  // bit 7: a global colour table follows, of 2^(bits 0-2 + 1) entries
    uint8_t background;
    uint8_t aspect;
};
static_assert(sizeof(GifHeader) == 13 && offsetof(GifHeader, flags) == 10);

// Colour-table bytes that a GIF descriptor's flags announce.
int64_t ColourTableBytes(uint8_t flags) {
    return (flags & 0x80) != 0 ? 3 * (int64_t{2} << (flags & 7)) : 0;
}

// Sub-blocks up to their empty terminator.
bool SkipSubBlocks(ByteWalk& walk) {
    for (uint8_t size; walk.Next(size) && walk.Skip(size);) {
        if (size == 0) return true;
    }
    return false;
}

struct PcxHeader {
    uint8_t maker;  // 0x0A
    uint8_t version;
    uint8_t encoding;
    uint8_t bitsPerPixel;
    le16 xMin;
    le16 yMin;
    le16 xMax;
    le16 yMax;
    uint8_t unused[53];  // resolution, 16-colour palette, reserved
    uint8_t planes;
    le16 bytesPerLine;
};
static_assert(sizeof(PcxHeader) == 68 && offsetof(PcxHeader, yMax) == 10 &&
              offsetof(PcxHeader, planes) == 65);
constexpr int64_t PcxDataOffset = 128;
constexpr uint8_t PcxPaletteMark = 0x0C;

struct ColorixHeader {
    char signature[4];  // "RIX3"
    sle16 width;
    sle16 height;
    uint8_t paletteType;
    uint8_t storageType;
};
static_assert(sizeof(ColorixHeader) == 10);
constexpr int64_t ColorixPaletteBytes = 768;

}  // namespace

std::optional<Find> DetectBmp(const Match& m) {
    sle32 fileLength;
    BmpSize size;
    // A "BM" within the last 4 bytes leaves no length field.
    if (m.file.Size() - m.position <= 4 || !m.file.Read(m.position + 2, fileLength)) return {};
    if (!m.file.Read(m.position + 18, size)) return {};
    const int64_t width = size.width, height = size.height;
    if (std::llabs(width) >= 5000 || std::llabs(height) >= 5000) return {};
    if (!EndsInside(m.file, m.position, fileLength)) return {};
    return Find{m.position, fileLength, FormatId::Bmp, Resolution(width, height)};
}

// Sized by its blocks: image descriptors and extensions up to the trailer, which ends it.
std::optional<Find> DetectGif(const Match& m) {
    GifHeader h;
    if (!m.file.Read(m.position, h)) return {};
    const std::string_view signature(h.signature, sizeof h.signature);
    if (signature != "GIF87a" && signature != "GIF89a") return {};
    ByteWalk walk(m.file, m.position + int64_t{sizeof h});
    if (!walk.Skip(ColourTableBytes(h.flags))) return {};
    // Every block takes at least a byte, so the end of the file bounds the walk.
    for (uint8_t block; walk.Next(block);) {
        if (block == 0x3B) {
            const int64_t length = walk.Position() - m.position;
            if (!EndsInside(m.file, m.position, length)) return {};
            return Find{m.position, length, FormatId::Gif, Resolution(h.width, h.height)};
        }
        if (block == 0x2C) {
            // Left, top, width, height, then the flags of the local colour table.
            uint8_t flags;
            if (!walk.Skip(8) || !walk.Next(flags) || !walk.Skip(ColourTableBytes(flags)))
                return {};
            if (!walk.Skip(1)) return {};  // LZW minimum code size
        } else if (block == 0x21) {
            if (!walk.Skip(1)) return {};  // label
        } else {
            return {};
        }
        if (!SkipSubBlocks(walk)) return {};
    }
    return {};
}

// Sized by its segments from the start of image to the end of image, scans included.
std::optional<Find> DetectJpeg(const Match& m) {
    const int64_t start = m.position - 6;  // "JFIF" stands in the first segment
    uint8_t soi[2];
    if (!m.file.Read(start, soi) || soi[0] != 0xFF || soi[1] != 0xD8) return {};
    int64_t width = 0, height = 0;
    bool sized = false;
    ByteWalk walk(m.file, start + 2);
    // Every segment moves the walk on by at least two bytes; the end of the file bounds it.
    for (;;) {
        uint8_t marker;
        if (!walk.Next(marker) || marker != 0xFF) return {};
        while (marker == 0xFF) {  // fill bytes before the marker's type
            if (!walk.Next(marker)) return {};
        }
        if (marker == 0xD9) break;
        if ((marker >= 0xD0 && marker <= 0xD7) || marker == 0x01) continue;
        uint32_t segmentLength;
        if (!walk.NextBE(2, segmentLength) || segmentLength < 2) return {};
        int64_t rest = segmentLength - 2;
        const bool frameHeader =
            marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
        if (frameHeader && !sized && rest >= 5) {
            uint32_t precision, h, w;
            if (!walk.NextBE(1, precision) || !walk.NextBE(2, h) || !walk.NextBE(2, w)) return {};
            height = h;
            width = w;
            sized = true;
            rest -= 5;
        }
        if (!walk.Skip(rest)) return {};
        if (marker != 0xDA) continue;
        // The entropy-coded data runs to the first marker that is neither a stuffed 0xFF 0x00
        // nor a restart marker.
        for (;;) {
            if (!walk.SeekByte(0xFF)) return {};
            uint8_t next;
            if (!walk.Skip(1) || !walk.Next(next)) return {};
            if (next == 0x00 || (next >= 0xD0 && next <= 0xD7)) continue;
            if (next == 0xFF) {  // a fill byte: the marker may begin at the second 0xFF
                walk.MoveTo(walk.Position() - 1);
                continue;
            }
            walk.MoveTo(walk.Position() - 2);
            break;
        }
    }
    const int64_t length = walk.Position() - start;
    if (!EndsInside(m.file, start, length)) return {};
    return Find{start, length, FormatId::Jpeg, Resolution(width, height)};
}

// 256-colour PCX, sized by decoding its run-length rows; a palette marked by 0x0C may follow.
std::optional<Find> DetectPcx(const Match& m) {
    const WorkNotice notice(m, "Scanning for PCX...");
    PcxHeader h;
    if (!m.file.Read(m.position, h)) return {};
    if (h.xMin != 0 || h.yMin != 0) return {};
    const int64_t lineBytes = int64_t{h.planes} * h.bytesPerLine;
    const int64_t rows = int64_t{h.yMax} + 1;
    int64_t consumed = 0;  // coded bytes of all rows
    ByteWalk walk(m.file, m.position + PcxDataOffset);
    // Rows and runs are bounded by the row count and the end of the file. Data that the file
    // ends inside (also where a run carries a row past its bytes, so that the row goes on to the
    // end) counts at least one byte more than the file holds, which no end check passes.
    for (int64_t row = 0; row < rows; ++row) {
        for (int64_t decoded = 0;;) {
            uint8_t b;
            if (!walk.Next(b)) return {};
            ++consumed;
            int64_t run = 1;
            if (b >= 0xC0) {
                run = b & 0x3F;
                if (!walk.Skip(1)) return {};  // the run's value
                ++consumed;
            }
            decoded += run;
            if (decoded == lineBytes) break;
        }
    }
    int64_t length = consumed + PcxDataOffset;
    uint8_t mark;
    if (walk.Next(mark) && mark == PcxPaletteMark) length += 769;
    if (!EndsInside(m.file, m.position, length)) return {};
    return Find{m.position, length, FormatId::Pcx, Resolution(h.bytesPerLine, rows)};
}

std::optional<Find> DetectColorix(const Match& m) {
    ColorixHeader h;
    if (!m.file.Read(m.position, h)) return {};
    const int64_t width = h.width, height = h.height;
    const int64_t length = width * height + int64_t{sizeof h} + ColorixPaletteBytes;
    if (!EndsInside(m.file, m.position, length)) return {};
    return Find{m.position, length, FormatId::Colorix, Resolution(width, height)};
}

}  // namespace delvaro
