// Still pictures: Windows bitmaps, GIF, JPEG, 256-colour PCX and ColoRIX images. GIF and
// JPEG are sized by walking their blocks and segments, PCX by decoding its run-length data; these
// walks keep checkpoints, or a trail of the runs and what they decode to, so that chains of
// candidates that meet are walked once.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "detect/byte_walk.h"
#include "detect/detectors.h"
#include "detect/media/chain_checkpoints.h"

namespace delvaro {

namespace {

struct BmpSize {
    sle32 width;
    sle32 height;  // negative for top-down bitmaps
};
static_assert(sizeof(BmpSize) == 8);
struct OS2BmpSize {
    le16 width;
    le16 height;
};
static_assert(sizeof(OS2BmpSize) == 4);
constexpr uint32_t BmpCoreHeaderSize = 12;

// Checked: an info header of a size some version has (12, 16, 40, 52, 56, 64, 108 or 124), one
// plane, 0 (a JPEG or PNG inside), 1, 2, 4, 8, 16, 24 or 32 bits a pixel, a width above 0 and a
// height not 0 (else low); pixel data that begins behind the headers and inside the file (else
// medium).
struct BmpHeaders {
    char magic[2];  // "BM"
    le32 fileSize;
    uint8_t reserved[4];
    le32 dataOffset;
    le32 infoSize;
};
static_assert(sizeof(BmpHeaders) == 18);

Find RateBmp(const FileView& file, Find find) {
    BmpHeaders h;
    if (!file.Read(find.start, h)) return find.Doubt(Confidence::Low, "header cut off");
    const uint32_t info = h.infoSize;
    if (info != 12 && info != 16 && info != 40 && info != 52 && info != 56 && info != 64 &&
        info != 108 && info != 124) {
        return find.Doubt(Confidence::Low, "info header of an unknown size");
    }
    // The first OS/2 header has 16-bit sizes, so its planes and depth come earlier.
    struct {
        le16 planes;
        le16 bits;
    } pixels;
    BmpSize size{};
    const bool os2 = info == 12;
    if (!file.Read(find.start + (os2 ? 22 : 26), pixels) || (!os2 && !file.Read(find.start + 18, size))) {
        return find.Doubt(Confidence::Low, "header cut off");
    }
    const uint16_t bits = pixels.bits;
    if (pixels.planes != 1 || (bits != 0 && bits != 1 && bits != 2 && bits != 4 && bits != 8 &&
                               bits != 16 && bits != 24 && bits != 32)) {
        find.Doubt(Confidence::Low, "planes or bits a pixel out of range");
    }
    if (!os2 && (size.width <= 0 || size.height == 0)) find.Doubt(Confidence::Low, "width or height 0");
    if (h.dataOffset < 14 + info) {
        find.Doubt(Confidence::Medium, "pixel data inside the headers");
    } else if (h.dataOffset >= find.length) {
        find.Doubt(Confidence::Medium, "pixel data outside the file");
    }
    return find;
}

// Checked: the walk ends with the trailer (else no find); a logical screen of some width and
// height (else medium).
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

// The states of a GIF walk at its boundaries: before a block's introducer, before a sub-block's
// size.
enum GifSlot { AtGifBlock, AtGifSubBlock, GifSlots };

// The position behind the trailer that ends the blocks from the walk's position on, or -1 where
// they break off; either can come from a walk that passed a checkpoint before. Every block and
// sub-block takes at least a byte, so the end of the file bounds the walk.
int64_t GifBlocksEnd(ByteWalk& walk, ChainCheckpoints& checkpoints) {
    for (;;) {
        if (const std::optional<int64_t> known = checkpoints.At(walk.Position(), AtGifBlock)) {
            return *known;
        }
        uint8_t block;
        if (!walk.Next(block)) return -1;
        if (block == 0x3B) return walk.Position();
        if (block == 0x2C) {
            // Left, top, width, height, then the flags of the local colour table.
            uint8_t flags;
            if (!walk.Skip(8) || !walk.Next(flags) || !walk.Skip(ColourTableBytes(flags))) {
                return -1;
            }
            if (!walk.Skip(1)) return -1;  // LZW minimum code size
        } else if (block == 0x21) {
            if (!walk.Skip(1)) return -1;  // label
        } else {
            return -1;
        }
        // Sub-blocks up to their empty terminator.
        for (uint8_t size = 1; size != 0;) {
            if (const std::optional<int64_t> known =
                    checkpoints.At(walk.Position(), AtGifSubBlock)) {
                return *known;
            }
            if (!walk.Next(size) || !walk.Skip(size)) return -1;
        }
    }
}

// Where the comment extensions right behind a trailer end, with a trailer that follows them:
// some writers put a comment or two there. Readers stop at the first trailer and never see them,
// but they are the writer's file, and so the find takes them where they lie whole in the file;
// without a trailer behind them they are not taken. A real writer puts a comment or two there, so
// the walk reads at most 4 extensions and 64 sub-blocks among them (16 KiB of text): candidates
// that meet the same trailer each walk it again, and a longer walk would let a file of them cost
// the square of its size.
int64_t GifCommentsBehindTrailer(const FileView& file, int64_t end) {
    constexpr int MaxComments = 4;
    ByteWalk walk(file, end);
    int subBlocks = 64;
    for (int comment = 0; comment <= MaxComments; ++comment) {
        uint8_t introducer, label;
        if (!walk.Next(introducer)) return end;
        if (introducer == 0x3B && comment > 0) return walk.Position();
        if (comment == MaxComments || introducer != 0x21 || !walk.Next(label) || label != 0xFE) {
            return end;
        }
        for (uint8_t size = 1; size != 0; --subBlocks) {
            if (subBlocks == 0 || !walk.Next(size) || !walk.Skip(size)) return end;
        }
    }
    return end;
}

// The keys of a JPEG checkpoint: the state of the walk there (at a marker, or in entropy-coded
// data looking for one), each with two facts, added to it: where the picture ends (-1: the walk
// breaks off) and the size of the first frame header from there on (-1: none).
enum JpegSlot { AtJpegMarker = 0, InJpegScan = 2, JpegSlots = 4 };
enum JpegFact { JpegEnd = 0, JpegFrame = 1 };

// Checked: the walk reaches the end of image (else no find); a frame header among the segments
// (else low: nothing to decode) with a width (else low) and a height (else medium: a later DNL
// marker may give it).
struct JpegOutcome {
    int64_t end = -1;    // behind the end of image; -1: the walk broke off
    int64_t frame = -1;  // width << 16 | height of the first frame header; -1: none
};

// The first byte of the value in [from, limit), limit where there is none, -1 where the file
// cannot be read there.
int64_t FindByte(const FileView& file, int64_t from, int64_t limit, uint8_t value) {
    for (int64_t at = from; at < limit;) {
        const int64_t count = std::min(limit - at, FileView::WindowSize);
        const uint8_t* bytes = file.Peek(at, count);
        if (bytes == nullptr) return -1;
        const void* hit = std::memchr(bytes, value, static_cast<size_t>(count));
        if (hit != nullptr) return at + (static_cast<const uint8_t*>(hit) - bytes);
        at += count;
    }
    return limit;
}

// The segments from the walk's position to the end of image. A checkpoint's outcome is taken
// where it holds all the walk needs; the checkpoints kept get, as their marks, the size of the
// first frame header behind them.
JpegOutcome WalkJpeg(const FileView& file, ByteWalk& walk, ChainCheckpoints& checkpoints) {
    JpegOutcome out;
    std::vector<ChainCheckpoints::Passed>& points = checkpoints.Points();
    size_t waiting = 0;       // the checkpoints from this one on wait for a frame header
    int64_t laterFrame = -1;  // the first frame header's size behind where the walk stopped
    auto frameSeen = [&](int64_t frame) {
        if (out.frame < 0) out.frame = frame;
        for (; waiting < points.size(); ++waiting) points[waiting].mark = frame;
    };
    auto take = [&](std::optional<int64_t> end) {
        if (!end) return false;
        if (*end >= 0) {
            const std::optional<int64_t> frame = checkpoints.Also(JpegFrame);
            if (!frame) return false;  // not kept by the memo: walk on
            laterFrame = *frame;
            if (out.frame < 0) out.frame = *frame;
        }
        out.end = *end;
        return true;
    };
    const int64_t stretch = checkpoints.Stretch();
    // Every segment moves the walk on by at least two bytes; the end of the file bounds it.
    for (;;) {
        if (take(checkpoints.At(walk.Position(), AtJpegMarker))) break;
        uint8_t marker;
        if (!walk.Next(marker) || marker != 0xFF) break;
        bool whole = true;
        while (whole && marker == 0xFF) whole = walk.Next(marker);  // fill bytes before the type
        if (!whole) break;
        if (marker == 0xD9) {
            out.end = walk.Position();
            break;
        }
        if ((marker >= 0xD0 && marker <= 0xD7) || marker == 0x01) continue;
        uint32_t segmentLength;
        if (!walk.NextBE(2, segmentLength) || segmentLength < 2) break;
        int64_t rest = segmentLength - 2;
        const bool frameHeader =
            marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
        if (frameHeader && rest >= 5) {
            uint32_t precision, height, width;
            if (!walk.NextBE(1, precision) || !walk.NextBE(2, height) || !walk.NextBE(2, width)) {
                break;
            }
            frameSeen(int64_t{width} << 16 | height);
            rest -= 5;
        }
        if (!walk.Skip(rest)) break;
        if (marker != 0xDA) continue;
        // The entropy-coded data runs to the first marker that is neither a stuffed 0xFF 0x00
        // nor a restart marker. Where the search for 0xFF passes the start of a stretch, that
        // position is a checkpoint: from there the search goes on alike whatever came before.
        enum { Marker, Broke, Taken } scan = Broke;
        for (int64_t at = walk.Position(); at < file.Size();) {
            if (at % stretch == 0 && take(checkpoints.At(at, InJpegScan))) {
                scan = Taken;
                break;
            }
            const int64_t limit = std::min((at / stretch + 1) * stretch, file.Size());
            const int64_t ff = FindByte(file, at, limit, 0xFF);
            if (ff < 0) break;
            if (ff == limit) {
                at = limit;
                continue;
            }
            uint8_t next;
            if (!file.Read(ff + 1, next)) break;
            if (next == 0x00 || (next >= 0xD0 && next <= 0xD7)) {
                at = ff + 2;
            } else if (next == 0xFF) {  // a fill byte: the marker may begin at the second 0xFF
                at = ff + 1;
            } else {
                walk.MoveTo(ff);
                scan = Marker;
                break;
            }
        }
        if (scan != Marker) break;
    }
    for (; waiting < points.size(); ++waiting) points[waiting].mark = laterFrame;
    return out;
}

// Whether the first segment behind the start of image at start holds this text first.
bool SegmentTextIs(const FileView& file, int64_t start, std::string_view text) {
    char bytes[8];
    return text.size() <= sizeof bytes &&
           file.ReadBytes(start + 6, bytes, static_cast<int64_t>(text.size())) &&
           std::string_view(bytes, text.size()) == text;
}

// Whether an application segment first behind the start of image begins as the segments of
// cameras and editors do: Exif or XMP, an ICC profile, Photoshop's resources, Adobe's colour
// transform.
bool KnownApplicationSegment(const FileView& file, int64_t start, uint8_t marker) {
    switch (marker) {
        case 0xE1: return SegmentTextIs(file, start, "Exif") || SegmentTextIs(file, start, "http");
        case 0xE2: return SegmentTextIs(file, start, "ICC_");
        case 0xED: return SegmentTextIs(file, start, "Phot") || SegmentTextIs(file, start, "Adob");
        case 0xEE: return SegmentTextIs(file, start, "Adobe");
        default: return false;
    }
}

// Checked: 1, 3 or 4 planes, run-length encoding, more than one row and column (else low: the
// signature is four bytes, and zeros behind them make a header of one row), at least as many
// bytes a line as the width needs (else low: readers refuse the picture); a one-plane picture of
// 8 bits with its 256-colour palette behind the pixels (else medium).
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
constexpr int MostStrayPcxRuns = 2;

// Checked: a width and height above 0, the palette type 0xAF (256 VGA colours) and storage type 0
// (pixels as they are), which the length assumes (else low).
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
    int64_t width = size.width, height = size.height;
    // The 12-byte header of OS/2 1.x bitmaps holds its sizes in 16 bits, unsigned; the 64-byte
    // one of OS/2 2.x and every Windows header hold them in 32.
    le32 headerSize;
    if (m.file.Read(m.position + 14, headerSize) && headerSize == BmpCoreHeaderSize) {
        OS2BmpSize core;
        std::memcpy(&core, &size, sizeof core);
        width = core.width;
        height = core.height;
    }
    if (std::llabs(width) >= 5000 || std::llabs(height) >= 5000) return {};
    if (!EndsInside(m.file, m.position, fileLength)) return {};
    return RateBmp(m.file, Find{m.position, fileLength, FormatId::Bmp, Resolution(width, height)});
}

// Sized by its blocks: image descriptors and extensions up to the trailer, which ends it, and
// the comments a writer put behind it.
std::optional<Find> DetectGif(const Match& m) {
    GifHeader h;
    if (!m.file.Read(m.position, h)) return {};
    const std::string_view signature(h.signature, sizeof h.signature);
    if (signature != "GIF87a" && signature != "GIF89a") return {};
    ByteWalk walk(m.file, m.position + int64_t{sizeof h});
    if (!walk.Skip(ColourTableBytes(h.flags))) return {};
    // Where the blocks end does not depend on where the walk came from.
    ChainCheckpoints checkpoints(m, FormatId::Gif, GifSlots);
    int64_t end = GifBlocksEnd(walk, checkpoints);
    checkpoints.Record(end);
    if (end >= 0) end = GifCommentsBehindTrailer(m.file, end);
    const int64_t length = end - m.position;
    if (end < 0 || !EndsInside(m.file, m.position, length)) return {};
    Find find{m.position, length, FormatId::Gif, Resolution(h.width, h.height)};
    if (h.width == 0 || h.height == 0) find.Doubt(Confidence::Medium, "screen width or height 0");
    return find;
}

// Sized by its segments from the start of image to the end of image, scans included.
std::optional<Find> DetectJpeg(const Match& m) {
    const int64_t start = m.position - 6;  // "JFIF" stands in the first segment
    uint8_t soi[2];
    if (!m.file.Read(start, soi) || soi[0] != 0xFF || soi[1] != 0xD8) return {};
    ByteWalk walk(m.file, start + 2);
    ChainCheckpoints checkpoints(m, FormatId::Jpeg, JpegSlots);
    const JpegOutcome o = WalkJpeg(m.file, walk, checkpoints);
    // Recorded frame sizes first: a checkpoint whose end is known then also has its frame size,
    // unless the memo was full already.
    if (o.end >= 0) {
        checkpoints.RecordEach([](int64_t frame) { return std::optional<int64_t>(frame); },
                               JpegFrame);
    }
    checkpoints.Record(o.end, JpegEnd);
    const int64_t length = o.end - start;
    if (o.end < 0 || !EndsInside(m.file, start, length)) return {};
    const int64_t width = o.frame >= 0 ? o.frame >> 16 : 0;
    const int64_t height = o.frame >= 0 ? o.frame & 0xFFFF : 0;
    Find find{start, length, FormatId::Jpeg, Resolution(width, height)};
    if (o.frame < 0 || width == 0) {
        find.Doubt(Confidence::Low, "no frame header with a width");
    } else if (height == 0) {
        find.Doubt(Confidence::Medium, "frame height 0");
    }
    return find;
}

// The same walk from a start of image whose first segment is not JFIF's: Exif and other
// application segments (a camera's or an editor's), Adobe's, or the tables and frame header of a
// plain stream. JFIF's own segment is left to the "JFIF" row, which would find the picture again.
std::optional<Find> DetectJpegStart(const Match& m) {
    const uint8_t first = m.bytes[3];
    const bool tables = first == 0xDB || first == 0xC4 || first == 0xDD;
    const bool frame = first >= 0xC0 && first <= 0xC3;
    const bool application = first >= 0xE1 && first <= 0xEF;
    if (!tables && !frame && !application && first != 0xFE) return {};
    ByteWalk walk(m.file, m.position + 2);
    ChainCheckpoints checkpoints(m, FormatId::Jpeg, JpegSlots);
    const JpegOutcome o = WalkJpeg(m.file, walk, checkpoints);
    if (o.end >= 0) {
        checkpoints.RecordEach([](int64_t size) { return std::optional<int64_t>(size); },
                               JpegFrame);
    }
    checkpoints.Record(o.end, JpegEnd);
    const int64_t length = o.end - m.position;
    // Without a frame header the segments hold no picture: tables alone, or noise that happened
    // to chain up to an end of image.
    if (o.end < 0 || o.frame < 0 || !EndsInside(m.file, m.position, length)) return {};
    Find find{m.position, length, FormatId::Jpeg, Resolution(o.frame >> 16, o.frame & 0xFFFF)};
    if ((o.frame >> 16) == 0) {
        find.Doubt(Confidence::Low, "no frame header with a width");
    } else if ((o.frame & 0xFFFF) == 0) {
        find.Doubt(Confidence::Medium, "frame height 0");
    }
    if (application && !KnownApplicationSegment(m.file, m.position, first)) {
        find.Doubt(Confidence::Medium, "first segment of no known writer");
    }
    return find;
}

// 256-colour PCX, sized by decoding its run-length data; a palette marked by 0x0C may follow.
std::optional<Find> DetectPcx(const Match& m) {
    const WorkNotice notice(m, "Scanning for PCX...");
    PcxHeader h;
    if (!m.file.Read(m.position, h)) return {};
    if (h.xMin != 0 || h.yMin != 0) return {};
    const int64_t rows = int64_t{h.yMax} + 1;
    // The rows, each with its planes one after the other, are one stream of runs: many encoders
    // let a run go on from one row into the next, and decoders read them so.
    const int64_t imageBytes = rows * h.planes * h.bytesPerLine;
    if (imageBytes == 0) return {};  // no pixels, no picture
    ByteWalk walk(m.file, m.position + PcxDataOffset);
    // The runs from a boundary decode alike whoever walks them: a walk that meets another's
    // trail takes the rest of its rows from there, so that candidates whose runs meet walk each
    // stretch once. Stretches of 64 bytes: the runs are read byte by byte, so that a walk that
    // meets a trail is worth stopping soon.
    TrailWalk trails(m, FormatId::Pcx, imageBytes, 6);
    // Every run takes a byte or two, so the image's size and the end of the file bound the walk.
    for (int64_t decoded = 0; decoded < imageBytes;) {
        int64_t at = walk.Position();
        if (trails.Due(at)) {
            if (!trails.At(at, decoded)) return {};
            walk.MoveTo(at);
        }
        uint8_t b;
        bool whole = walk.Next(b);
        int64_t run = 1;
        if (whole && b >= 0xC0) {
            run = b & 0x3F;
            whole = walk.Skip(1);  // the run's value
        }
        if (!whole) {
            trails.Reached(at, decoded, true);
            return {};
        }
        decoded += run;
        if (decoded >= imageBytes) trails.Reached(walk.Position(), decoded, false);
    }
    int64_t length = walk.Position() - m.position;
    // Readers take the palette from the end of the file, where some writers put it behind a
    // run or two past the last row (a game's erase.pcx: one run of 5 zeros).
    bool palette = false;
    for (int strays = 0; strays <= MostStrayPcxRuns; ++strays) {
        const int64_t at = walk.Position();
        uint8_t mark = 0;
        if (!walk.Next(mark)) break;
        if (mark == PcxPaletteMark && (strays == 0 || EndsInside(m.file, at, 769))) {
            length = at + 769 - m.position;
            palette = true;
            break;
        }
        if (mark < 0xC0 || !walk.Skip(1)) break;
    }
    if (!EndsInside(m.file, m.position, length)) return {};
    Find find{m.position, length, FormatId::Pcx, Resolution(h.bytesPerLine, rows)};
    const int64_t width = int64_t{h.xMax} + 1;
    if (h.planes != 1 && h.planes != 3 && h.planes != 4) {
        find.Doubt(Confidence::Low, "plane count out of range");
    } else if (int64_t{h.bytesPerLine} * 8 < width * h.bitsPerPixel) {
        // Readers refuse such a picture (a fuzzer's file of a test set has 12 bytes a line for
        // 88 pixels of 8 bits).
        find.Doubt(Confidence::Low, "fewer bytes a line than the width needs");
    } else if (h.planes == 1 && h.bitsPerPixel == 8 && !palette) {
        find.Doubt(Confidence::Medium, "no palette behind the pixels");
    }
    // The length is the decoded runs': a picture stored unencoded is sized wrong.
    if (h.encoding != 1) find.Doubt(Confidence::Low, "not run-length encoded");
    if (rows == 1 || width == 1) find.Doubt(Confidence::Low, "a picture of one row or column");
    return find;
}

std::optional<Find> DetectColorix(const Match& m) {
    ColorixHeader h;
    if (!m.file.Read(m.position, h)) return {};
    const int64_t width = h.width, height = h.height;
    const int64_t length = width * height + int64_t{sizeof h} + ColorixPaletteBytes;
    if (!EndsInside(m.file, m.position, length)) return {};
    Find find{m.position, length, FormatId::Colorix, Resolution(width, height)};
    if (width <= 0 || height <= 0 || h.paletteType != 0xAF || h.storageType != 0) {
        find.Doubt(Confidence::Low, "size, palette type or storage type not the plain VGA kind");
    }
    return find;
}

}  // namespace delvaro
