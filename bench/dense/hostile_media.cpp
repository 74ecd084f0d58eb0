// Pictures, sounds and animations whose walks run far: a plausible header every 16 to 64 bytes,
// laid out so that each candidate's chain (sub-blocks, segments, chunks, blocks, pages, runs)
// goes on through the candidates after it to the end of the file.
#include <array>
#include <cstdint>
#include <string>
#include <utility>

#include "hostile_files.h"
#include "platform/crc32.h"

namespace delvaro::bench {

namespace {

std::string Be32(uint32_t v) {
    return {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8),
            static_cast<char>(v)};
}
std::string Le32(uint32_t v) {
    return {static_cast<char>(v), static_cast<char>(v >> 8), static_cast<char>(v >> 16),
            static_cast<char>(v >> 24)};
}

uint32_t PngCrc(const std::string& bytes) {
    return Crc32Update(0xFFFFFFFFu, reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()) ^
           0xFFFFFFFFu;
}

// The register of the reflected CRC-32 one byte back: the byte that went in is known, the top
// byte of the table entry that was used (every entry's top byte is different) gives its index.
uint32_t CrcBack(uint32_t crc, uint8_t byte) {
    for (uint32_t index = 0; index < 256; ++index) {
        if ((Crc32Table[index] >> 24) == (crc >> 24)) {
            const uint32_t before = (crc ^ Crc32Table[index]) << 8;
            return before | ((index ^ byte) & 0xFF);
        }
    }
    return 0;
}

// Sets the four bytes at `at` so that PNG's CRC of the bytes becomes `wanted`. After four bytes
// the register before them is shifted out, so the register wanted behind them (run back from the
// end) fixes the four table entries used, from the top byte down; the bytes are then what makes
// the register in front of them pick those entries.
void ForcePngCrc(std::string& bytes, size_t at, uint32_t wanted) {
    uint32_t behind = wanted ^ 0xFFFFFFFFu;
    for (size_t i = bytes.size(); i > at + 4; --i) {
        behind = CrcBack(behind, static_cast<uint8_t>(bytes[i - 1]));
    }
    std::array<uint32_t, 4> entries{};
    for (size_t k = 4; k-- > 0;) {
        for (uint32_t index = 0; index < 256; ++index) {
            if ((Crc32Table[index] >> 24) == (behind >> 24)) {
                entries[k] = index;
                behind = (behind ^ Crc32Table[index]) << 8;
                break;
            }
        }
    }
    uint32_t crc = Crc32Update(0xFFFFFFFFu, reinterpret_cast<const uint8_t*>(bytes.data()), at);
    for (size_t k = 0; k < 4; ++k) {
        const auto byte = static_cast<uint8_t>((crc ^ entries[k]) & 0xFF);
        bytes[at + k] = static_cast<char>(byte);
        crc = Crc32Table[(crc ^ byte) & 0xFF] ^ (crc >> 8);
    }
}

uint32_t OggCrc(const std::string& page) {
    uint32_t crc = 0;
    for (const char c : page) {
        crc ^= uint32_t{static_cast<uint8_t>(c)} << 24;
        for (int k = 0; k < 8; ++k)
            crc = (crc & 0x80000000u) != 0 ? (crc << 1) ^ 0x04C11DB7u : crc << 1;
    }
    return crc;
}

// An Ogg page of one 4-byte packet, its CRC right.
std::string OggPage(uint8_t type, uint32_t serial, uint32_t sequence) {
    std::string page = "OggS";
    page += '\0';
    page += static_cast<char>(type);
    page += std::string(8, '\0');  // granule position
    page += Le32(serial) + Le32(sequence) + std::string(4, '\0');
    page += '\x01';
    page += '\x04';
    page += "data";
    const uint32_t crc = OggCrc(page);
    page.replace(22, 4, Le32(crc));
    return page;
}

std::string OggPages(size_t size, uint8_t type) {
    std::string bytes;
    bytes.reserve(size + 32);
    for (uint32_t serial = 1; bytes.size() < size; ++serial) bytes += OggPage(type, serial, 0);
    return bytes;
}

uint8_t FlacCrc8(const std::string& bytes) {
    uint8_t crc = 0;
    for (const char c : bytes) {
        crc ^= static_cast<uint8_t>(c);
        for (int k = 0; k < 8; ++k) {
            crc = static_cast<uint8_t>((crc & 0x80) != 0 ? crc << 1 ^ 0x07 : crc << 1);
        }
    }
    return crc;
}

// 64 bytes: start of image, the JFIF segment, and a comment that covers the next unit's first
// 20 bytes, so that every candidate's segment chain goes on at the next unit's comment.
std::string JpegUnit() {
    std::string unit = "\xFF\xD8\xFF\xE0";
    unit += std::string("\x00\x10JFIF\x00\x01\x02\x00\x00\x01\x00\x01\x00\x00", 16);
    unit += std::string("\xFF\xFE\x00\x3E", 4);
    unit += std::string(40, '\x11');
    return unit;
}

}  // namespace

std::vector<HostileKind> HostileMediaKinds() {
    std::vector<HostileKind> kinds;

    // A header every 16 bytes; the planes and bytes per line of each are the bytes of the header
    // four units on (5 planes of 2049 bytes, 65536 rows), more than the rest of the file decodes
    // to, and runs that cross the rows' ends.
    kinds.push_back({"pcx-stream", "", [](size_t size) {
                         return Repeat(std::string("\x0A\x05\x01\x08\x00\x00\x00\x00\x3F\x00\xFF"
                                                   "\xFF\xC5\x11\xC7\x22",
                                                   16),
                                       size);
                     }});

    // PCX pictures that all fit: a header every 16 bytes of 21 rows of 5 planes of 2049 bytes
    // (215,145 bytes, the planes and bytes per line again four units on), each unit decoding to
    // 98 bytes, so that every candidate's runs go on over the 35 KB of the candidates after it to
    // its last row, and it is a low find.
    kinds.push_back({"pcx-pictures", "", [](size_t size) {
                         return Repeat(std::string("\x0A\x05\x01\x08\x00\x00\x00\x00\x3F\x00\x14"
                                                   "\x00\xFF\x11\xD7\x22",
                                                   16),
                                       size);
                     }});

    // The same with headers of 7 kinds in turn: other heights, the two encodings (the bytes
    // per line of the header four units back: 2048 or 2049), and units of runs, of single bytes,
    // or of both, so that the candidates meeting one chain each need another amount from it.
    kinds.push_back({"pcx-mixed-pictures", "", [](size_t size) {
                         static const char* const data[] = {"\xFF\x11\xD7\x22", "\x11\x22\x33\x44",
                                                            "\xC0\x11\x05\xC9", "\xE1\x06\x07\x08"};
                         static const char rows[] = {2, 20, 9, 33, 5, 14, 27};
                         std::string cycle;
                         for (int k = 0; k < 7; ++k) {
                             std::string unit("\x0A\x05\x01\x08\x00\x00\x00\x00\x3F\x00\x14\x00",
                                              12);
                             unit[2] = static_cast<char>(k % 2);
                             unit[10] = rows[k];  // rows - 1
                             cycle += unit + std::string(data[k % 4], 4);
                         }
                         return Repeat(cycle, size);
                     }});

    // A GIF every 64 bytes: a comment extension whose sub-block of 63 bytes covers the next
    // GIF's header, so that the sub-block chains all meet and run off the end of the file.
    kinds.push_back({"gif-subblocks", "", [](size_t size) {
                         std::string unit("GIF89a\x40\x00\x40\x00\x00\x00\x00\x21\xFE\x3F", 16);
                         unit += std::string(48, '\x11');
                         return Repeat(unit, size);
                     }});

    // The same chain for the first half, then its terminator and a trailer, then empty comment
    // extensions to the end of the file: every candidate meets the one trailer and looks at the
    // comments behind it.
    kinds.push_back({"gif-trailer-comments", "", [](size_t size) {
                         std::string unit("GIF89a\x40\x00\x40\x00\x00\x00\x00\x21\xFE\x3F", 16);
                         unit += std::string(48, '\x11');
                         std::string bytes = Repeat(unit, size / 2);
                         bytes += std::string(15, '\x11') + std::string("\x00\x3B", 2);
                         while (bytes.size() + 3 <= size) bytes += std::string("\x21\xFE\x00", 3);
                         return bytes;
                     }});

    // JFIF pictures every 64 bytes, their segment chains meeting, off the end of the file.
    kinds.push_back({"jpeg-segments", "", [](size_t size) { return Repeat(JpegUnit(), size); }});

    // The same chain for the first half, then a frame, a scan and entropy-coded data (stuffed
    // bytes, restart markers) to the end of the file, without an end of image.
    kinds.push_back({"jpeg-entropy", "", [](size_t size) {
                         std::string bytes = Repeat(JpegUnit(), size / 2);
                         bytes += std::string(
                             "\xFF\xC0\x00\x0B\x08\x00\x10\x00\x10\x01\x01\x11\x00"
                             "\xFF\xDA\x00\x08\x01\x01\x00\x00\x3F\x00",
                             23);
                         for (uint32_t i = 0; bytes.size() < size; ++i) {
                             const auto b = static_cast<uint8_t>(i * 37 + 5);
                             bytes += static_cast<char>(b);
                             if (b == 0xFF) bytes += (i % 3 == 0) ? '\xD3' : '\x00';
                         }
                         return bytes;
                     }});

    // A PNG every 64 bytes: signature, header chunk, and a text chunk over the next PNG's
    // signature and header chunk whose CRC is made to be the header chunk's own, so that every
    // chain is right chunk by chunk; the chain ends in an end chunk with a wrong CRC.
    kinds.push_back({"png-chunks", "", [](size_t size) {
                         std::string ihdr =
                             "IHDR" + Be32(16) + Be32(16) + std::string("\x08\0\0\0\0", 5);
                         const std::string head = std::string("\x89PNG\r\n\x1A\n", 8) + Be32(13) +
                                                  ihdr + Be32(PngCrc(ihdr));
                         // The text chunk's type and data: its own 23 bytes, then the next head.
                         std::string text = "tEXt" + std::string(23, 'q') + head.substr(0, 29);
                         ForcePngCrc(text, 4, PngCrc(ihdr));
                         const std::string unit = head + Be32(52) + text.substr(0, 4 + 23);
                         std::string bytes = Repeat(unit, size);
                         bytes += head + Be32(0) + "IEND" + Be32(0);
                         return bytes;
                     }});

    // A voice file every 64 bytes: its second block covers the next file's header and first
    // block, so that all block chains meet; they run to the end of the file, each a find.
    kinds.push_back({"voc-blocks", "", [](size_t size) {
                         std::string unit("Creative Voice File\x1A\x1A\x00\x14\x01\x1F\x11", 26);
                         unit += std::string("\x01\x0A\x00\x00", 4) + std::string(10, '\x22');
                         unit += std::string("\x02\x3C\x00\x00", 4) + std::string(20, '\x33');
                         return Repeat(unit, size);
                     }});

    // A chained Ogg file of one-page streams, every page 32 bytes: each candidate is a link,
    // and every link runs to the end of the file.
    kinds.push_back({"ogg-links", "", [](size_t size) { return OggPages(size, 0x06); }});

    // Every page the first of a stream that never ends: each walk opens streams until it holds
    // the most it may.
    kinds.push_back({"ogg-streams", "", [](size_t size) { return OggPages(size, 0x02); }});

    // Waves every 24 bytes whose form size is 0, each followed by a chunk that reaches to the
    // next one's, so that every candidate's chunks chain on behind its form to the end of the
    // file without a data chunk.
    kinds.push_back({"wave-chunks-behind", "", [](size_t size) {
                         return Repeat(std::string("RIFF\0\0\0\0WAVEpad \x10\0\0\0\x11\x11\x11\x11",
                                                   24),
                                       size);
                     }});

    // Containers every 16 bytes, each sized to the end of the file.
    for (const char* form : {"RIFFWAVE", "FORMILBM"}) {
        const std::string tag(form);
        kinds.push_back({tag == "RIFFWAVE" ? "riff-nested" : "iff-nested", "", [tag](size_t size) {
                             std::string bytes;
                             bytes.reserve(size + 16);
                             while (bytes.size() < size) {
                                 const auto rest = static_cast<uint32_t>(size - bytes.size() - 8);
                                 bytes += tag.substr(0, 4);
                                 bytes += tag[0] == 'R' ? Le32(rest) : Be32(rest);
                                 bytes += tag.substr(4, 4) + std::string(4, '\x10');
                             }
                             return bytes;
                         }});
    }

    // LPF headers every 64 bytes whose page tables of 256 pages (all slots free) lie in a
    // region of zeros behind them: each reads its whole table.
    kinds.push_back({"lpf-tables", "", [](size_t size) {
                         constexpr size_t Headers = 8192, Zeros = 2048;
                         std::string bytes;
                         bytes.reserve(size + Headers + Zeros);
                         while (bytes.size() < size) {
                             for (size_t at = 0; at < Headers; at += 64) {
                                 const auto tableOffset = static_cast<uint16_t>(Headers - at);
                                 std::string header("LPF \x00\x01\x00\x01\x00\x00\x00\x00\x00\x01",
                                                    14);
                                 header += static_cast<char>(tableOffset & 0xFF);
                                 header += static_cast<char>(tableOffset >> 8);
                                 header += "ANIM";
                                 bytes += header + std::string(44, '\x10');
                             }
                             bytes += std::string(Zeros, '\0');
                         }
                         return bytes;
                     }});
    // Exif pictures every 64 bytes, found at their start of image, their chains meeting.
    kinds.push_back({"jpeg-exif-segments", "", [](size_t size) {
                         std::string unit = JpegUnit();
                         unit.replace(3, 8, std::string("\xE1\x00\x10" "Exif\x00", 8));
                         return Repeat(unit, size);
                     }});

    // Three chains of free-space atoms 8 bytes apart, each atom's 24 bytes covering the next
    // chain's header, to the end of the file: every atom a candidate.
    kinds.push_back({"movie-atom-chains", "", [](size_t size) {
                         std::string unit = Be32(24) + "free" + Be32(24) + "skip" + Be32(24) +
                                            "free";
                         return Repeat(unit, size);
                     }});

    // A file type every 32 bytes, its next atom the free space whose chain runs between the
    // file types to the end of the file: each walk meets the chain of the first.
    kinds.push_back({"movie-meeting-chains", "", [](size_t size) {
                         std::string unit = Be32(24) + "ftypisom" + Be32(0) + "isom" + Be32(32) +
                                            "free";
                         return Repeat(unit, size);
                     }});
    // A frame of 72 bytes (MPEG 2.5, 8 kbit/s) after another, an ID3v2 tag in each whose size
    // ends it where the next frame begins: every tag's frames run to the end of the file.
    kinds.push_back({"mp3-frames", "", [](size_t size) {
                         std::string unit("\xFF\xE3\x18\xC4\x22\x22\x22\x22", 8);
                         unit += std::string("ID3\x03\x00\x00\x00\x00\x00\x36", 10);
                         unit += std::string(54, '\x22');
                         return Repeat(unit, size);
                     }});

    // Frames without a tag: the shortest layer III frame (MPEG 2, 8 kbit/s, 24000 Hz, 24 bytes)
    // after another to the end of the file, one stream whose every frame is a candidate; then a
    // frame header every 16 bytes, frames of 48 bytes (16 kbit/s), so that three chains run
    // through each other to the end of the file.
    kinds.push_back({"mp3-frame-chain", "", [](size_t size) {
                         std::string unit("\xFF\xF3\x14\xC4", 4);
                         unit += std::string(20, '\x22');
                         return Repeat(unit, size);
                     }});
    kinds.push_back({"mp3-frame-headers", "", [](size_t size) {
                         std::string unit("\xFF\xF3\x24\xC4", 4);
                         unit += std::string(12, '\x22');
                         return Repeat(unit, size);
                     }});

    // FLAC headers every 64 bytes, each with a first frame whose header is right and whose
    // verbatim subframe of 4096 samples covers the next 128 headers; its CRC-16 is wrong.
    kinds.push_back({"flac-headers", "", [](size_t size) {
                         std::string unit("fLaC\x80\x00\x00\x22\x00\x10\xFF\xFF", 12);
                         unit += std::string(6, '\0');
                         unit += std::string("\x0A\xC4\x40\xF0\x00\x00\x10\x00", 8);
                         unit += std::string(16, '\0');
                         std::string frame("\xFF\xF8\x79\x08\x00\x0F\xFF", 7);
                         frame += static_cast<char>(FlacCrc8(frame));
                         unit += frame + "\x02";
                         unit += std::string(64 - unit.size(), '\x44');
                         return Repeat(unit, size);
                     }});

    // Stream headers with nothing behind them. "fLaC" and its stream info's block header every
    // 12 bytes: each stream info is sane, and the block header it reads next, 42 bytes on,
    // claims 2,228,480 bytes, a multiple of 12, so that each walk hops through the file by the
    // same place of every unit; no frame anywhere.
    kinds.push_back({"flac-metadata-hops", "", [](size_t size) {
                         return Repeat(std::string("fLaC\x00\x00\x00\x22\x01\x00\x10\x00", 12),
                                       size);
                     }});
    // "OggS", version 0 and the first-page flag every 10 bytes: each page's lacing (the bytes of
    // the units after it) makes it some kilobytes long, and what lies behind it is no page that
    // could go on with its stream.
    kinds.push_back({"ogg-bare-captures", "", [](size_t size) {
                         return Repeat(std::string("OggS\x00\x02\x30\x31\x32\x33", 10), size);
                     }});
    // Chunk forms, voice files and movie atoms whose walks could outgrow the file.
    // A voice file every 32 bytes: its first block ends on the next file's signature, which a
    // walk that took any type for a block would read as a block of type 'C' and 6 MiB.
    kinds.push_back({"voc-unknown-types", "", [](size_t size) {
                         std::string unit("Creative Voice File\x1A\x1A\x00\x0A\x01\x29\x11", 26);
                         unit += std::string("\x01\x02\x00\x00\x11\x22", 6);
                         return Repeat(unit, size);
                     }});
    // A form every 20 bytes sized to the end of the file, its first chunk holding the next
    // form's header: every chunk of the chain holds a form, and every form walks the chain.
    for (const char* form : {"RIFFWAVE", "FORMANIM"}) {
        const std::string tag(form);
        kinds.push_back({tag == "RIFFWAVE" ? "riff-chunk-forms" : "iff-chunk-forms", "",
                         [tag](size_t size) {
                             const bool riff = tag[0] == 'R';
                             std::string bytes;
                             bytes.reserve(size + 20);
                             while (bytes.size() < size) {
                                 const auto rest = static_cast<uint32_t>(size - bytes.size() - 8);
                                 bytes += tag.substr(0, 4) + (riff ? Le32(rest) : Be32(rest));
                                 bytes += tag.substr(4, 4) + "JUNK" + (riff ? Le32(12) : Be32(12));
                             }
                             return bytes;
                         }});
    }
    // Compressed streams that never end: a gzip or zlib header, then units of a stored deflate
    // block holding the next header and 13,000 empty stored blocks (65 KB). Every candidate
    // inflates on over the candidates after it while its output stays a few bytes.
    for (const auto& kind :
         {std::pair<std::string, std::string>{"gzip-empty-blocks",
                                              std::string("\x1F\x8B\x08\x00\0\0\0\0\x00\x03", 10)},
          std::pair<std::string, std::string>{"zlib-empty-blocks", std::string("\x78\x01", 2)}}) {
        // A copy to capture: clang takes no structured binding into a lambda.
        const std::string header = kind.second;
        kinds.push_back({kind.first, "", [header](size_t size) {
                             const auto length = static_cast<uint8_t>(header.size());
                             std::string unit;
                             for (const uint8_t byte : {uint8_t{0}, length, uint8_t{0},
                                                        static_cast<uint8_t>(~length), uint8_t{0xFF}}) {
                                 unit.push_back(static_cast<char>(byte));
                             }
                             unit.append(header);
                             for (int i = 0; i < 13000; ++i) unit.append("\x00\x00\x00\xFF\xFF", 5);
                             // The first header opens the stream that the units go on.
                             std::string bytes = header;
                             bytes.append(Repeat(unit, size));
                             return bytes;
                         }});
    }

    return kinds;
}

}  // namespace delvaro::bench
