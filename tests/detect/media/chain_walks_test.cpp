// The chain walks of pictures, sounds and animations with the scan's memo: candidates whose
// chains meet come to the finds each gives alone, whether the chain is whole at the end of the
// file or breaks off there; a later walk takes what an earlier one recorded instead of walking
// on; a walk cut short by a stop leaves nothing in the memo.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstddef>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "detect/detectors.h"
#include "platform/crc32.h"
#include "support/detector_testing.h"
#include "support/fixture_writer.h"

namespace delvaro {
namespace {

using test::Bytes;
using test::Shown;
using test::ShownOf;
using test::DetectWith;

std::vector<int64_t> Occurrences(const std::string& bytes, const std::string& tag) {
    std::vector<int64_t> at;
    for (size_t p = bytes.find(tag); p != std::string::npos; p = bytes.find(tag, p + 1)) {
        at.push_back(static_cast<int64_t>(p));
    }
    return at;
}

std::string Repeated(const std::string& unit, size_t count) {
    std::string bytes;
    for (size_t i = 0; i < count; ++i) bytes += unit;
    return bytes;
}

// GIFs every 64 bytes: a comment's sub-block of 63 bytes covers the next GIF's header, so that
// the chains meet at its sub-block. Whole: a terminator and the trailer behind the last one.
std::string GifChains(size_t units, bool whole) {
    const std::string unit =
        std::string("GIF89a\x40\x00\x40\x00\x00\x00\x00\x21\xFE\x3F", 16) + std::string(48, 'g');
    const std::string tail = std::string(15, 'g') + std::string("\x00\x3B", 2);
    return "xyz" + Repeated(unit, units) + (whole ? tail : tail.substr(0, 9));
}

// JFIF pictures every 64 bytes, each with a frame header of its own size, and a comment that
// covers the next picture's first 20 bytes, so that the chains meet at its frame header.
std::string JpegFrameChains(size_t units, bool whole) {
    std::string bytes = "xyz";
    for (size_t i = 0; i < units; ++i) {
        Bytes b;
        b.u8(0xFF).u8(0xD8).u8(0xFF).u8(0xE0).be16(16).text("JFIF").fill(10, 0x01);
        b.u8(0xFF).u8(0xC0).be16(11).u8(8).be16(static_cast<uint16_t>(2 * i + 1));
        b.be16(static_cast<uint16_t>(i + 1)).u8(1).u8(1).u8(0x11).u8(0);
        b.u8(0xFF).u8(0xFE).be16(49).fill(27, 0x22);
        bytes += b.str();
    }
    return bytes + std::string(20, '\x22') + (whole ? "\xFF\xD9" : "");
}

// JFIF pictures every 64 bytes whose comments chain them, without frame headers of their own;
// the chain ends in a frame header, a scan and entropy-coded data with stuffed bytes, restart
// markers and fill bytes over several stretches, and (whole) the end of image.
std::string JpegScanChains(size_t units, size_t entropyBytes, bool whole) {
    Bytes b;
    b.text("xyz");
    for (size_t i = 0; i < units; ++i) {
        b.u8(0xFF).u8(0xD8).u8(0xFF).u8(0xE0).be16(16).text("JFIF").fill(10, 0x01);
        b.u8(0xFF).u8(0xFE).be16(62).fill(40, 0x33);
    }
    b.fill(20, 0x33);
    b.u8(0xFF).u8(0xC0).be16(11).u8(8).be16(123).be16(321).u8(1).u8(1).u8(0x11).u8(0);
    b.u8(0xFF).u8(0xDA).be16(8).u8(1).u8(1).u8(0).u8(0).u8(63).u8(0);
    for (size_t i = 0; i < entropyBytes; ++i) {
        const auto v = static_cast<uint8_t>(i * 37 + 5);
        if (i % 97 == 0) {
            b.u8(0xFF).u8(0xFF).u8(0x00);
        } else if (v == 0xFF) {
            b.u8(0xFF).u8(i % 3 == 0 ? 0xD3 : 0x00);
        } else {
            b.u8(v);
        }
    }
    if (whole) b.u8(0xFF).u8(0xD9);
    return b.str();
}

// A JFIF picture whose comment covers 16 more, chained as above: theirs is a chain of its own
// over several stretches before it meets the first one's behind them, where a long comment, a
// frame header and the end of image stand. The first picture's walk passes there first.
std::string JpegJoiningChains() {
    Bytes b;
    b.text("xyz");
    b.u8(0xFF).u8(0xD8).u8(0xFF).u8(0xE0).be16(16).text("JFIF").fill(10, 0x01);
    const size_t comment = b.size();
    b.u8(0xFF).u8(0xFE).be16(0).fill(40, 0x33);
    for (int i = 0; i < 16; ++i) {
        b.u8(0xFF).u8(0xD8).u8(0xFF).u8(0xE0).be16(16).text("JFIF").fill(10, 0x01);
        b.u8(0xFF).u8(0xFE).be16(62).fill(40, 0x33);
    }
    b.fill(20, 0x33);
    b.putBe16(comment + 2, static_cast<uint16_t>(b.size() - comment - 2));
    b.u8(0xFF).u8(0xFE).be16(602).fill(600, 0x44);
    b.u8(0xFF).u8(0xC0).be16(11).u8(8).be16(123).be16(321).u8(1).u8(1).u8(0x11).u8(0);
    return b.u8(0xFF).u8(0xD9).str();
}

std::string Be32(uint32_t v) {
    return Bytes().be32(v).str();
}

uint32_t PngCrc(const std::string& typeAndData) {
    return Crc32Update(0xFFFFFFFFu, reinterpret_cast<const uint8_t*>(typeAndData.data()),
                       typeAndData.size()) ^
           0xFFFFFFFFu;
}

// Sets the four bytes at `at` so that the CRC of the bytes comes out as wanted: the register
// wanted behind them, run back from the end, gives the four table entries they must select.
void ForcePngCrc(std::string& bytes, size_t at, uint32_t wanted) {
    uint32_t behind = wanted ^ 0xFFFFFFFFu;
    auto entryOf = [](uint32_t crc) {
        uint32_t index = 0;
        while ((Crc32Table[index] >> 24) != (crc >> 24)) ++index;
        return index;
    };
    for (size_t i = bytes.size(); i > at + 4; --i) {
        const uint32_t index = entryOf(behind);
        behind = ((behind ^ Crc32Table[index]) << 8) |
                 ((index ^ static_cast<uint8_t>(bytes[i - 1])) & 0xFF);
    }
    std::array<uint32_t, 4> entries{};
    for (size_t k = 4; k-- > 0;) {
        entries[k] = entryOf(behind);
        behind = (behind ^ Crc32Table[entries[k]]) << 8;
    }
    uint32_t crc = Crc32Update(0xFFFFFFFFu, reinterpret_cast<const uint8_t*>(bytes.data()), at);
    for (size_t k = 0; k < 4; ++k) {
        const auto byte = static_cast<uint8_t>((crc ^ entries[k]) & 0xFF);
        bytes[at + k] = static_cast<char>(byte);
        crc = Crc32Table[(crc ^ byte) & 0xFF] ^ (crc >> 8);
    }
}

enum class PngEnd { Whole, WrongCrc, Cut };

// PNGs every 64 bytes: a text chunk covers the next one's signature and header chunk and ends
// with the header chunk's own CRC (made to be its own too), so the chains meet there; behind the
// last one an end chunk.
std::string PngChains(size_t units, PngEnd end) {
    const std::string ihdr = "IHDR" + Be32(16) + Be32(8) + std::string("\x08\0\0\0\0", 5);
    const std::string head =
        std::string("\x89PNG\r\n\x1A\n", 8) + Be32(13) + ihdr + Be32(PngCrc(ihdr));
    std::string text = "tEXt" + std::string(23, 'q') + head.substr(0, 29);
    ForcePngCrc(text, 4, PngCrc(ihdr));
    const std::string unit = head + Be32(52) + text.substr(0, 27);
    std::string bytes = "xyz" + Repeated(unit, units) + head + Be32(0) + "IEND";
    if (end == PngEnd::Cut) return bytes;
    return bytes + Be32(end == PngEnd::Whole ? PngCrc("IEND") : 0x12345678);
}

// Voice files every 64 bytes whose second block covers the next file's header and first block.
// Whole: a terminator behind the last; otherwise the file ends inside its second block.
std::string VocChains(size_t units, bool whole) {
    std::string unit("Creative Voice File\x1A\x1A\x00\x14\x01\x1F\x11", 26);
    unit += std::string("\x01\x0A\x00\x00", 4) + std::string(10, 'v');
    unit += std::string("\x02\x3C\x00\x00", 4) + std::string(20, 'w');
    return "xyz" + Repeated(unit, units) +
           (whole ? std::string(40, 'w') + '\0' : std::string(20, 'w'));
}

// PCX headers every 16 bytes, each with 5 planes of 2049 bytes in one row (the bytes of the
// header four on), its runs crossing the row's end: the earlier ones are whole before the end of
// the file, the last ones are cut off by it.
std::string PcxChains(size_t units) {
    return "xyz" +
           Repeated(std::string("\x0A\x05\x01\x08\0\0\0\0\x3F\0\0\0\xFF\x11\xD7\x22", 16), units);
}

// A PCX header of 65536 rows whose picture the file cannot hold, then single bytes; among them
// a picture whose 1000 bytes end with the file.
std::string PcxEndingWithTheFile() {
    auto header = [](uint16_t yMax, uint16_t bytesPerLine) {
        Bytes b;
        b.u8(0x0A).u8(5).u8(1).u8(8).le16(0).le16(0).le16(99).le16(yMax);
        return b.at(65).u8(1).le16(bytesPerLine).at(128).str();
    };
    return "xyz" + header(0xFFFF, 1000) + std::string(172, '\x11') + header(9, 100) +
           std::string(1000, '\x11');
}

// PCX headers every 16 bytes of 5 planes and rows of their own, as the lists give them in turn:
// the encoding byte (the bytes per line of the header four units back: 2048 or 2049) and the
// last four bytes of the unit, which by default decode to 86 (a unit to 98). The pictures end
// before the file does, each where its rows end, so that the candidates after the first need
// other amounts from the chain they meet.
std::string PcxPictures(size_t units, const std::vector<uint16_t>& rows,
                        const std::vector<uint8_t>& encodings = {1},
                        const std::vector<std::string>& tails = {"\xFF\x11\xD7\x22"}) {
    std::string bytes = "xyz";
    for (size_t k = 0; k < units; ++k) {
        const uint16_t yMax = static_cast<uint16_t>(rows[k % rows.size()] - 1);
        Bytes b;
        b.u8(0x0A).u8(5).u8(encodings[k % encodings.size()]).u8(8).le16(0).le16(0).le16(63);
        bytes += b.le16(yMax).text(tails[k % tails.size()]).str();
    }
    return bytes;
}

uint32_t OggCrcOf(const std::string& page) {
    uint32_t crc = 0;
    for (const char c : page) {
        crc ^= uint32_t{static_cast<uint8_t>(c)} << 24;
        for (int k = 0; k < 8; ++k)
            crc = (crc & 0x80000000u) != 0 ? (crc << 1) ^ 0x04C11DB7u : crc << 1;
    }
    return crc;
}

std::string OggPage(uint8_t type, uint32_t serial, size_t dataBytes = 4, bool rightCrc = true,
                    uint32_t sequence = 0) {
    Bytes b;
    b.text("OggS").u8(0).u8(type).fill(8).le32(serial).le32(sequence).le32(0);
    b.u8(1).u8(static_cast<uint8_t>(dataBytes)).fill(dataBytes, 0x6F);
    std::string page = b.str();
    const uint32_t crc = OggCrcOf(page) ^ (rightCrc ? 0 : 1);
    for (size_t i = 0; i < 4; ++i) page[22 + i] = static_cast<char>(crc >> (8 * i));
    return page;
}

// Streams begun one after the other, then each ended, in the order they began.
std::string OggManyStreams(uint32_t streams) {
    std::string bytes = "xyz";
    for (uint32_t i = 0; i < streams; ++i) bytes += OggPage(0x02, 100 + i);
    for (uint32_t i = 0; i < streams; ++i) bytes += OggPage(0x04, 100 + i);
    return bytes;
}

// Streams begun together, then a middle page of each, then each ended; the last end page's CRC
// right or wrong.
std::string OggMultiplexed(uint32_t streams, bool lastRight) {
    std::string bytes = "xyz";
    for (uint32_t i = 0; i < streams; ++i) bytes += OggPage(0x02, 100 + i);
    for (uint32_t i = 0; i < streams; ++i) bytes += OggPage(0x00, 100 + i);
    for (uint32_t i = 0; i < streams; ++i)
        bytes += OggPage(0x04, 100 + i, 4, lastRight || i + 1 < streams);
    return bytes;
}

// A stream begun, then another whose pages follow up to its end page, whose CRC is wrong.
std::string OggSecondStreamCut() {
    std::string bytes = "xyz" + OggPage(0x02, 100) + OggPage(0x02, 101);
    for (int i = 0; i < 40; ++i) bytes += OggPage(0x00, 101);
    return bytes + OggPage(0x04, 101, 4, false);
}

// Pages, each the first of its stream; the type gives whether each is the last of it too.
std::string OggChains(size_t pages, uint8_t type, bool lastRight = true) {
    std::string bytes = "xyz";
    for (uint32_t i = 0; i < pages; ++i)
        bytes += OggPage(type, 100 + i, 4, lastRight || i + 1 < pages);
    return bytes;
}

// Forms every 20 bytes or so, each sized to the end of the file, its first chunk holding the next
// form's header: every form walks the one chain, further than the 4096 chunks a walk reads. The
// two wanted chunks of the first kind stand in the chain after the forms firstAt and secondAt,
// so that which of them a walk meets depends on where its 4096 end. Varied: every third form is
// of a kind that wants other chunks, and every seventh ends 6000 bytes on, inside a chunk.
// Without pad: the last chunk has an odd size, and its pad byte, which the forms' sizes count,
// is left out at the end of the file.
std::string ChunkFormChain(bool riff, size_t units, size_t firstAt, size_t secondAt,
                           bool varied, bool withoutPad = false) {
    Bytes first, second;
    if (riff) {
        first.text("fmt ").le32(16).le16(1).le16(1).le32(8000).le32(8000).le16(1).le16(8);
        second.text("data").le32(4).text("abcd");
    } else {
        first.text("VHDR").be32(20).be32(4).be32(0).be32(0).be16(8000).u8(1).u8(0).be32(0x10000);
        second.text("BODY").be32(4).text("abcd");
    }
    std::string bytes;
    std::vector<size_t> forms;
    for (size_t i = 0; i < units; ++i) {
        forms.push_back(bytes.size());
        const bool other = varied && i % 3 == 2;
        const char* type = riff ? (other ? "DSMF" : "WAVE") : (other ? "AIFF" : "8SVX");
        bytes += std::string(riff ? "RIFF" : "FORM") + std::string(4, '\0') + type;
        if (i > 0 && i - 1 == firstAt) bytes += first.str();
        if (i > 0 && i - 1 == secondAt) bytes += second.str();
        bytes += riff ? Bytes().text("JUNK").le32(12).str() : Bytes().text("JUNK").be32(12).str();
    }
    bytes += std::string(12, 'e');
    if (withoutPad) {
        bytes += (riff ? Bytes().text("JUNK").le32(5) : Bytes().text("JUNK").be32(5)).str() + "odd";
        bytes += "ab";
    }
    const size_t end = bytes.size() + (withoutPad ? 1 : 0);
    for (size_t f = 0; f < forms.size(); ++f) {
        const size_t at = forms[f];
        const auto size = static_cast<uint32_t>(
            varied && f % 7 == 6 ? std::min<size_t>(6000, end - at - 8) : end - at - 8);
        for (size_t i = 0; i < 4; ++i) {
            bytes[at + 4 + (riff ? i : 3 - i)] = static_cast<char>(size >> (8 * i));
        }
    }
    return bytes;
}

struct ChainCase {
    const char* what;
    Detector detector;
    FormatId format;
    std::string file;
    std::string tag;  // the detector is called at each occurrence
    int64_t tagAt;    // where the tag stands in its format
    size_t finds;     // how many of the candidates are a find
    int64_t end;      // where all finds end (-1: anywhere)
    Confidence confidence = Confidence::High;  // of every find
    const char* reason = nullptr;              // null where there is none
};

std::vector<ChainCase> ChainCases() {
    const std::string gif = GifChains(40, true);
    const std::string jpegFrames = JpegFrameChains(40, true);
    const std::string jpegScan = JpegScanChains(40, 3000, true);
    const std::string jpegJoining = JpegJoiningChains();
    const std::string png = PngChains(40, PngEnd::Whole);
    // The 21st picture's header chunk CRC, which the 20th's text chunk ends with too.
    std::string pngWrongInside = png;
    pngWrongInside[3 + 64 * 20 + 30] ^= 0x01;
    const std::string voc = VocChains(40, true), vocCut = VocChains(40, false);
    // Check words wrong, and a block of a type over 9 in front of the terminator, which ends the
    // walks there.
    std::string vocStray = voc;
    for (size_t at = vocStray.find("\x14\x01\x1F\x11"); at != std::string::npos;
         at = vocStray.find("\x14\x01\x1F\x11", at)) {
        vocStray.replace(at + 2, 2, "\0\0", 2);
    }
    vocStray.insert(vocStray.size() - 1, std::string("\x74\x02\x00\x00" "ab", 6));
    // In front of the terminator, a new-format sound block of 8 bits whose size is 8 short, which
    // the writer known to miscount does not write: the walks that stop early at a checkpoint
    // learn of it from there.
    std::string vocMiscount = voc;
    vocMiscount.insert(vocMiscount.size() - 1,
                       std::string("\x09\x14\x00\x00\x40\x1F\x00\x00\x08\x01\x00\x00\0\0\0\0", 16) +
                           std::string(16, '\xEE'));
    const std::string links = OggChains(60, 0x06);
    const std::string riffForms = ChunkFormChain(true, 300, SIZE_MAX, SIZE_MAX, false);
    const std::string iffForms = ChunkFormChain(false, 300, SIZE_MAX, SIZE_MAX, false);
    const std::string padless = ChunkFormChain(true, 300, SIZE_MAX, SIZE_MAX, false, true);
    const auto size = [](const std::string& s) { return static_cast<int64_t>(s.size()); };
    return {
        {"GIF, trailer at the end", DetectGif, FormatId::Gif, gif, "GIF89a", 0, 40, size(gif),
         Confidence::High, ""},
        {"GIF, cut off", DetectGif, FormatId::Gif, GifChains(40, false), "GIF89a", 0, 0, -1},
        {"JPEG, frames of their own", DetectJpeg, FormatId::Jpeg, jpegFrames, "JFIF", 6, 40,
         size(jpegFrames), Confidence::High, ""},
        {"JPEG, cut off", DetectJpeg, FormatId::Jpeg, JpegFrameChains(40, false), "JFIF", 6, 0, -1},
        {"JPEG, a frame and a scan behind them all", DetectJpeg, FormatId::Jpeg, jpegScan, "JFIF",
         6, 40, size(jpegScan), Confidence::High, ""},
        {"JPEG, cut off in the scan", DetectJpeg, FormatId::Jpeg, JpegScanChains(40, 3000, false),
         "JFIF", 6, 0, -1},
        // The last signature begins a picture of its own, of the header and the end chunk.
        {"PNG, end chunk at the end", DetectPng, FormatId::Png, png, "\x89PNG", 0, 41, size(png),
         Confidence::High, ""},
        // The walks that come to it first stop there; the memo keeps that for none behind it.
        // The later pictures meet the chain of the second, and the size they take from there
        // comes from the first's walk.
        {"JPEG, a chain that meets another after stretches of its own", DetectJpeg, FormatId::Jpeg,
         jpegJoining, "JFIF", 6, 17, size(jpegJoining), Confidence::High, ""},
        {"PNG, a wrong CRC inside the chain", DetectPng, FormatId::Png, pngWrongInside, "\x89PNG",
         0, 20, size(png), Confidence::High, ""},
        {"PNG, wrong CRC of the end chunk", DetectPng, FormatId::Png,
         PngChains(40, PngEnd::WrongCrc), "\x89PNG", 0, 0, -1},
        {"PNG, cut off", DetectPng, FormatId::Png, PngChains(40, PngEnd::Cut), "\x89PNG", 0, 0, -1},
        {"voice files, terminator at the end", DetectVoc, FormatId::Voc, voc, "Creative", 0, 40,
         size(voc), Confidence::High, ""},
        // The end keeps the whole blocks: each find ends with the last file's first block.
        {"voice files, cut off", DetectVoc, FormatId::Voc, vocCut, "Creative", 0, 40,
         size(vocCut) - 20 - 24, Confidence::Medium, "no terminator"},
        {"voice files of wrong headers, a stray block at the end", DetectVoc, FormatId::Voc,
         vocStray, "Creative", 0, 40, size(vocStray) - 7, Confidence::Low,
         "header wrong and blocks unconfirmed"},
        {"voice files, a miscounted 8-bit block at the end", DetectVoc, FormatId::Voc,
         vocMiscount, "Creative", 0, 40, size(vocMiscount), Confidence::Medium,
         "a sound block 8 bytes longer than its size"},
        // 10245 bytes each, where 16 bytes decode to 98: the last 112 are cut off.
        {"PCX runs across rows", DetectPcx, FormatId::Pcx, PcxChains(300), "\x0A\x05\x01\x08", 0,
         188, -1, Confidence::Low, "plane count out of range"},
        // The first walk records what the runs decode to up to the end; the second needs just
        // that.
        {"PCX, a picture that ends with the file", DetectPcx, FormatId::Pcx, PcxEndingWithTheFile(),
         "\x0A\x05\x01\x08", 0, 1, size(PcxEndingWithTheFile()), Confidence::Medium,
         "no palette behind the pixels"},
        // Every form runs to the end of the file.
        {"RIFF waves in every chunk of a chain", DetectRiff, FormatId::UnknownRiff, riffForms,
         "RIFF", 0, 300, size(riffForms), Confidence::Medium, "no format chunk"},
        {"IFF voices in every chunk of a chain", DetectIff, FormatId::UnknownIff, iffForms, "FORM",
         0, 300, size(iffForms), Confidence::Medium, "no voice header"},
        {"RIFF waves in every chunk of a chain, the last pad byte left out", DetectRiff,
         FormatId::UnknownRiff, padless, "RIFF", 0, 300, size(padless), Confidence::Medium,
         "the last chunk's pad byte is missing at the end of the file"},
        // 30,735 bytes a picture, 5150 of the file: all but the last 321 candidates fit.
        {"PCX pictures that end before the file does", DetectPcx, FormatId::Pcx,
         PcxPictures(600, {3}), "\x0A\x05\x01\x08", 0, 279, -1, Confidence::Low,
         "plane count out of range"},
        // Each link is a find of its own.
        {"Ogg, a chain of links", DetectOgg, FormatId::Ogg, links, "OggS", 0, 60, -1,
         Confidence::High, ""},
        {"Ogg, the last link's CRC wrong", DetectOgg, FormatId::Ogg, OggChains(60, 0x06, false),
         "OggS", 0, 59, -1, Confidence::High, ""},
        // The later first pages begin walks that meet a page of the first stream.
        {"Ogg, multiplexed", DetectOgg, FormatId::Ogg, OggMultiplexed(30, true), "OggS", 0, 1,
         size(OggMultiplexed(30, true)), Confidence::High, ""},
        // A walk holds at most 256 streams at once. The later walks meet the end of a stream
        // they do not hold.
        {"Ogg, 256 streams at once", DetectOgg, FormatId::Ogg, OggManyStreams(256), "OggS", 0, 1,
         size(OggManyStreams(256)), Confidence::High, ""},
        {"Ogg, 257 streams at once", DetectOgg, FormatId::Ogg, OggManyStreams(257), "OggS", 0, 0,
         -1},
        // Each walk opens streams until it holds 256, none of which ends.
        {"Ogg, streams that never end", DetectOgg, FormatId::Ogg, OggChains(300, 0x02), "OggS", 0,
         0, -1},
    };
}

TEST(MediaChainWalks, CandidatesWhoseChainsMeetGiveTheFindsOfEachAlone) {
    for (const ChainCase& c : ChainCases()) {
        SCOPED_TRACE(c.what);
        const FileView view = FileView::Over(c.file);
        WalkMemos memos;
        size_t finds = 0;
        const std::vector<int64_t> candidates = Occurrences(c.file, c.tag);
        ASSERT_GE(candidates.size(), 2u);
        for (const int64_t at : candidates) {
            SCOPED_TRACE(at);
            const auto shared = ShownOf(DetectWith(c.detector, view, c.file, at, &memos));
            const auto alone = ShownOf(DetectWith(c.detector, view, c.file, at, nullptr));
            ASSERT_EQ(shared, alone);
            if (alone) {
                ++finds;
                ASSERT_NE(c.reason, nullptr) << "the case states no rating";
                EXPECT_EQ(alone->confidence, c.confidence) << alone->reason;
                EXPECT_EQ(alone->reason, c.reason);
                if (c.end >= 0) {
                    EXPECT_EQ(alone->start + alone->length, c.end);
                }
            }
        }
        EXPECT_EQ(finds, c.finds);
        EXPECT_GT(memos.Of(c.format).Size(), 0u) << "the walks kept nothing";
    }
}

// The same files with a few bytes damaged at random: chains then break, turn off elsewhere and
// meet others in other places, and still each candidate's find is what it gives alone.
TEST(MediaChainWalks, DamagedChainsGiveTheFindsOfEachAlone) {
    std::mt19937 random(8086);
    for (const ChainCase& c : ChainCases()) {
        SCOPED_TRACE(c.what);
        for (int round = 0; round < 20; ++round) {
            std::string file = c.file;
            for (int edit = 0; edit < 3; ++edit) {
                static const char values[] = {'\x00', '\x01', '\x3B', '\xFF', '\xC3', '\x21'};
                file[random() % file.size()] = values[random() % sizeof values];
            }
            const FileView view = FileView::Over(file);
            WalkMemos memos;
            for (const int64_t at : Occurrences(file, c.tag)) {
                SCOPED_TRACE(testing::Message() << "round " << round << " at " << at);
                ASSERT_EQ(ShownOf(DetectWith(c.detector, view, file, at, &memos)),
                          ShownOf(DetectWith(c.detector, view, file, at, nullptr)));
            }
        }
    }
}

// Each frame header's size is its own picture's, also where the walk took the end from the memo.
TEST(MediaChainWalks, JpegSizesComeFromTheFirstFrameHeaderOfEach) {
    const std::string file = JpegFrameChains(40, true);
    const FileView view = FileView::Over(file);
    WalkMemos memos;
    const std::vector<int64_t> candidates = Occurrences(file, "JFIF");
    for (size_t i = 0; i < candidates.size(); ++i) {
        const auto find = DetectWith(DetectJpeg, view, file, candidates[i], &memos);
        ASSERT_TRUE(find);
        EXPECT_EQ(find->detail,
                  Resolution(static_cast<int64_t>(i + 1), static_cast<int64_t>(2 * i + 1)));
    }
    // Without frame headers of their own, every picture has the size of the one behind them all.
    const std::string scans = JpegScanChains(40, 3000, true);
    const FileView scanView = FileView::Over(scans);
    WalkMemos scanMemos;  // a memo serves one file
    for (const int64_t at : Occurrences(scans, "JFIF")) {
        const auto find = DetectWith(DetectJpeg, scanView, scans, at, &scanMemos);
        ASSERT_TRUE(find);
        EXPECT_EQ(find->detail, "Resolution: 321 x 123");
    }
}

// After an earlier walk has passed the chain, the file's end is changed: a later walk that meets
// the chain takes the outcome recorded, where alone it now comes to another.
TEST(MediaChainWalks, ALaterWalkTakesWhatAnEarlierOneRecorded) {
    struct Case {
        const char* what;
        Detector detector;
        std::string file;
        std::string tag;
        size_t earlier, later;  // the candidates, counted among the tag's occurrences
        size_t changeAt;        // from the end of the file
        std::string change;
    } cases[] = {
        {"GIF: a trailer where there was an unknown block", DetectGif,
         GifChains(40, true).substr(0, GifChains(40, true).size() - 1) + "\x2D", "GIF89a", 0, 20, 1,
         "\x3B"},
        {"JPEG: the end of image where there was another marker", DetectJpeg,
         JpegScanChains(40, 3000, false) + "\xFF\xC8", "JFIF", 0, 20, 1, "\xD9"},
        {"PNG: the end chunk's CRC made right", DetectPng, PngChains(40, PngEnd::WrongCrc),
         "\x89PNG", 0, 20, 4, Be32(PngCrc("IEND"))},
        {"voice files: a terminator where a block began", DetectVoc,
         VocChains(40, true).substr(0, VocChains(40, true).size() - 1) + "\x01", "Creative", 0, 20,
         1, std::string(1, '\0')},
        // The first two candidates cut off by the end; runs of 63 at the end would make the
        // later whole.
        {"PCX: the last bytes decode to more", DetectPcx, PcxChains(300), "\x0A\x05\x01\x08", 188,
         189, 64, std::string(64, '\xFF')},
        // The later picture goes on past the earlier, or ends inside it; either way it takes the
        // earlier's runs from the chain they meet, over a run made shorter since.
        {"PCX: a run in the middle made shorter", DetectPcx, PcxPictures(600, {3}),
         "\x0A\x05\x01\x08", 0, 1, 600 * 16 - 3004, "\x11"},
        {"PCX: a run inside a taller picture made shorter", DetectPcx, PcxPictures(600, {5, 3}),
         "\x0A\x05\x01\x08", 0, 1, 600 * 16 - 3004, "\x11"},
        // The first walk ends the second's at its wrong end page.
        {"Ogg: the last page's CRC made right", DetectOgg, OggSecondStreamCut(), "OggS", 0, 1, 32,
         OggPage(0x04, 101)},
    };
    for (Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::vector<int64_t> candidates = Occurrences(c.file, c.tag);
        ASSERT_GT(candidates.size(), c.later);
        std::string bytes = c.file;  // the view reads these bytes, changed in place below
        const FileView view = FileView::Over(bytes);
        WalkMemos memos;
        const int64_t earlier = candidates[c.earlier], later = candidates[c.later];
        const auto before = ShownOf(DetectWith(c.detector, view, bytes, later, nullptr));
        DetectWith(c.detector, view, bytes, earlier, &memos);
        bytes.replace(bytes.size() - c.changeAt, c.change.size(), c.change);
        const auto afterAlone = ShownOf(DetectWith(c.detector, view, bytes, later, nullptr));
        ASSERT_NE(afterAlone, before) << "the change makes no difference";
        EXPECT_EQ(ShownOf(DetectWith(c.detector, view, bytes, later, &memos)), before);
    }
}

// Says stop the first time it is asked.
struct StopAtOnce final : StopCheck {
    bool StopRequested() override { return true; }
};

TEST(MediaChainWalks, AWalkCutShortByAStopRecordsNothing) {
    struct Case {
        const char* what;
        Detector detector;
        FormatId format;
        std::string file;
        std::string tag;
    } cases[] = {
        {"PNG", DetectPng, FormatId::Png, PngChains(200, PngEnd::Whole), "\x89PNG"},
        {"JPEG", DetectJpeg, FormatId::Jpeg, JpegScanChains(4, 100000, true), "JFIF"},
        {"Ogg", DetectOgg, FormatId::Ogg, OggMultiplexed(200, true), "OggS"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::vector<int64_t> candidates = Occurrences(c.file, c.tag);
        WalkMemos memos;
        FileView stopped = FileView::Over(c.file);
        StopAtOnce stop;
        stopped.SetStopCheck(&stop);
        DetectWith(c.detector, stopped, c.file, candidates[0], &memos);
        ASSERT_TRUE(stopped.Stopped());
        EXPECT_EQ(memos.Of(c.format).Size(), 0u);
        const FileView view = FileView::Over(c.file);
        EXPECT_EQ(ShownOf(DetectWith(c.detector, view, c.file, candidates[1], &memos)),
                  ShownOf(DetectWith(c.detector, view, c.file, candidates[1], nullptr)));
    }
}

// A walk stopped on its way leaves the chain it walked open: a later walk that meets it goes on
// from where it stopped instead of taking the file to end there.
TEST(MediaChainWalks, PcxWalkStoppedOnItsWayLeavesNoEndOfFile) {
    // 717 rows: 1.2 MB of runs, more than the stopped walk reads before the stop is asked for.
    const std::string file = PcxPictures(100000, {717});
    const std::vector<int64_t> candidates = Occurrences(file, "\x0A\x05\x01\x08");
    WalkMemos memos;
    FileView stopped = FileView::Over(file);
    StopAtOnce stop;
    stopped.SetStopCheck(&stop);
    DetectWith(DetectPcx, stopped, file, candidates[0], &memos);
    ASSERT_TRUE(stopped.Stopped());
    ASSERT_GT(memos.Of(FormatId::Pcx).Size(), 0u) << "the stopped walk kept nothing";
    const FileView view = FileView::Over(file);
    const auto alone = ShownOf(DetectWith(DetectPcx, view, file, candidates[1], nullptr));
    ASSERT_TRUE(alone);
    EXPECT_EQ(ShownOf(DetectWith(DetectPcx, view, file, candidates[1], &memos)), alone);
}

// Headers of other heights and of both encodings, units of runs, of single bytes, of an empty
// run, and of a run whose value is the next unit's first byte: each candidate needs its own
// amount from the chain, which it meets at once or a unit on, and ends where it would alone.
TEST(MediaChainWalks, PcxPicturesOfManySizesMeetingOneChainEndWhereEachWouldAlone) {
    const std::vector<std::string> tails = {"\xFF\x11\xD7\x22", "\x11\x22\x33\x44",
                                            "\xC0\x11\x05\xC9", "\xE1\x06\x07\x08"};
    const std::string file = PcxPictures(1400, {3, 1, 4, 2, 6, 5, 1}, {1, 0, 1}, tails);
    const auto finds = test::ExpectTheMemoChangesNothing(DetectPcx, file, "\x0A\x05");
    std::set<int64_t> lengths;
    for (const auto& find : finds) {
        if (find) lengths.insert(find->length);
    }
    EXPECT_GT(lengths.size(), 20u) << "too few pictures of other sizes to compare";
}

// Far into a file of such pictures, past where the trails forget the points behind the scan,
// the walks along them still end where each would alone.
TEST(MediaChainWalks, PcxPicturesFarIntoALargeFileEndWhereEachWouldAlone) {
    const std::string file = PcxPictures(50000, {3, 1, 4, 2, 6, 5, 1}, {1, 0, 1});
    const std::vector<int64_t> candidates = Occurrences(file, "\x0A\x05");
    const FileView view = FileView::Over(file);
    WalkMemos memos;
    size_t compared = 0;
    for (size_t i = 0; i < candidates.size(); ++i) {
        const auto shared = ShownOf(DetectWith(DetectPcx, view, file, candidates[i], &memos));
        if (i % 101 != 0) continue;
        SCOPED_TRACE(candidates[i]);
        const auto alone = ShownOf(DetectWith(DetectPcx, view, file, candidates[i], nullptr));
        ASSERT_EQ(shared, alone);
        compared += alone.has_value();
    }
    EXPECT_GT(compared, 400u);
}

// A chain through more stretches than a trail holds: the trail keeps every other point, in
// stretches twice as long, each still where its boundary is with its amount.
TEST(MediaChainWalks, ATrailOfAChainTooLongKeepsEveryOtherPoint) {
    const auto position = [](int64_t stretch) { return stretch << 6 | (stretch % 3 == 0); };
    const auto stretches = static_cast<int64_t>(CountTrail::MostPoints) + 100;
    CountTrail trail;
    trail.Begin(6, position(1), 3);
    for (int64_t t = 2; t < stretches; ++t) ASSERT_TRUE(trail.Add(position(t), 3 * t));
    EXPECT_LE(trail.Size(), CountTrail::MostPoints);
    EXPECT_EQ(trail.End().position, position(stretches - 1));
    const std::optional<size_t> first = trail.IndexOf(position(2));
    ASSERT_TRUE(first);
    for (const int64_t t : {int64_t{2}, int64_t{3}, int64_t{1000}, int64_t{777777}, stretches - 2,
                            stretches - 1}) {
        SCOPED_TRACE(t);
        const std::optional<size_t> index = trail.IndexOf(position(t));
        ASSERT_EQ(index.has_value(), t % 2 == 0);
        if (index) {
            EXPECT_EQ(trail.At(*index).position, position(t));
            EXPECT_EQ(trail.At(*index).count, 3 * t);
        }
        // A walk that needs one more than the amount there goes on from the last point kept.
        const CountTrail::Point from = trail.At(trail.LastBelow(*first, 3 * t + 1));
        EXPECT_EQ(from.position, position(t - t % 2));
        EXPECT_EQ(from.count, 3 * (t - t % 2));
    }
}

// Random pages of a few streams (first, last, middle pages, some with a wrong CRC, some of
// several hundred bytes, mostly in each stream's sequence, so that streams without their last
// page are found too): the one pass that follows every walk along a chain gives each the find it
// gives alone.
TEST(MediaChainWalks, OggPagesAtRandomGiveTheFindsOfEachWalkAlone) {
    std::mt19937 random(515);
    size_t finds = 0, unflagged = 0;
    for (int round = 0; round < 2000; ++round) {
        std::string file = "xyz";
        const auto serials = static_cast<uint32_t>(1 + random() % 6);
        const int pages = 5 + static_cast<int>(random() % 60);
        uint32_t sequences[6] = {};
        for (int i = 0; i < pages; ++i) {
            const uint8_t type = static_cast<uint8_t>(random() % 8);
            const size_t data = random() % 4 == 0 ? 200 + random() % 50 : random() % 8;
            const auto serial = static_cast<uint32_t>(random() % serials);
            uint32_t& sequence = sequences[serial];
            sequence = (type & 0x02) != 0 ? 0 : sequence + (random() % 10 == 0 ? 2 : 1);
            file += OggPage(type, serial, data, random() % 25 != 0, sequence);
        }
        const FileView view = FileView::Over(file);
        WalkMemos memos;
        for (const int64_t at : Occurrences(file, "OggS")) {
            SCOPED_TRACE(testing::Message() << "round " << round << " at " << at);
            const auto alone = ShownOf(DetectWith(DetectOgg, view, file, at, nullptr));
            ASSERT_EQ(ShownOf(DetectWith(DetectOgg, view, file, at, &memos)), alone);
            finds += alone.has_value();
            unflagged += alone.has_value() && alone->reason == "no end-of-stream page";
        }
    }
    EXPECT_GT(finds, 300u);  // the rounds have finds to compare, not only nothing
    EXPECT_GT(unflagged, 30u);
}

// Counts how often the view asks it: once every 256 reads.
struct CountAsks final : StopCheck {
    bool StopRequested() override {
        ++asks;
        return false;
    }
    int64_t asks = 0;
};

// Each form's find is the one it gives alone, also where its 4096 chunks end just before or just
// behind a wanted chunk, and where the forms are walked from the last (each walk then comes to
// checkpoints of walks with fewer chunks behind them); and the walks of all the forms together
// read a few chunks each, where one alone reads its 4096.
TEST(MediaChainWalks, FormsInEveryChunkOfAChainShareItsWalk) {
    const struct {
        const char* what;
        Detector detector;
        bool riff;
    } cases[] = {{"RIFF", DetectRiff, true}, {"IFF", DetectIff, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string file = ChunkFormChain(c.riff, 4700, 1000, 4400, true);
        const std::vector<int64_t> candidates = Occurrences(file, c.riff ? "RIFF" : "FORM");
        ASSERT_EQ(candidates.size(), 4700u);
        FileView sharedView = FileView::Over(file), aloneView = FileView::Over(file);
        CountAsks sharedReads, aloneReads;
        sharedView.SetStopCheck(&sharedReads);
        aloneView.SetStopCheck(&aloneReads);
        WalkMemos memos;
        std::vector<std::optional<Shown>> alone(candidates.size());
        size_t compared = 0, high = 0;
        for (size_t i = 0; i < candidates.size(); ++i) {
            SCOPED_TRACE(i);
            const auto shared =
                ShownOf(DetectWith(c.detector, sharedView, file, candidates[i], &memos));
            const bool edge = (i >= 300 && i <= 312) || (i >= 995 && i <= 1005) ||
                              (i >= 4395 && i <= 4405);
            if (!edge && i % 25 != 0) continue;
            alone[i] = ShownOf(DetectWith(c.detector, aloneView, file, candidates[i], nullptr));
            ASSERT_EQ(shared, alone[i]);
            ASSERT_TRUE(alone[i]);
            ++compared;
            if (alone[i]->confidence == Confidence::High) ++high;
        }
        WalkMemos backwards;
        const FileView view = FileView::Over(file);
        for (size_t i = candidates.size(); i-- > 0;) {
            if (!alone[i]) continue;
            SCOPED_TRACE(testing::Message() << "from the last, " << i);
            ASSERT_EQ(ShownOf(DetectWith(c.detector, view, file, candidates[i], &backwards)),
                      alone[i]);
        }
        // Only the whole forms from about 306 to 1000 meet both wanted chunks within their 4096.
        EXPECT_GT(high, 10u);
        EXPECT_LT(high, compared / 2);
        EXPECT_GT(aloneReads.asks * 256 / static_cast<int64_t>(compared), 1024);
        // The forms that end inside the chain still read their own 300 chunks: the segments
        // recorded run past their end.
        EXPECT_LT(sharedReads.asks * 256 / static_cast<int64_t>(candidates.size()), 256);
    }
}

}  // namespace
}  // namespace delvaro
