// Songs of the MIDI-family and AdLib formats built in a few lines, for the detector tests.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "support/detector_testing.h"
#include "support/fixture_writer.h"

namespace delvaro::test {

// A standard MIDI file: the header with the track count, then one chunk per size.
inline std::string Midi(const std::vector<uint32_t>& sizes) {
    Bytes b;
    b.text("MThd").be32(6).be16(1).be16(static_cast<uint16_t>(sizes.size())).be16(96);
    for (const uint32_t size : sizes) b.text("MTrk").be32(size).text(Body(size));
    return b.str();
}

// An HMP file of the given bytes whose header stores the length field as given.
inline std::string Hmp(std::string_view magic, int32_t lengthField, size_t bytes) {
    Bytes b;
    b.text(magic).at(32).le32(static_cast<uint32_t>(lengthField));
    return b.str() + Body(bytes > b.size() ? bytes - b.size() : 0);
}

// A MUS song of one channel, its instrument list filling the bytes up to the score, whose last
// byte is the score-end event where the bytes reach it.
inline std::string Mus(uint16_t scoreLength, uint16_t scoreOffset, size_t bytes) {
    Bytes b;
    b.text("MUS\x1A").le16(scoreLength).le16(scoreOffset);
    b.le16(1).le16(0).le16(static_cast<uint16_t>(scoreOffset >= 16 ? (scoreOffset - 16) / 2 : 0));
    std::string song = (b.str() + Body(bytes)).substr(0, bytes);
    const size_t end = size_t{scoreLength} + scoreOffset;
    if (end > 0 && end <= song.size()) song[end - 1] = '\x60';
    return song;
}

inline std::string Cmf(size_t bytes) { return "CTMF" + Body(bytes - 4); }

// A D00 song: the header, body bytes up to the highest pointer, then the word list.
struct D00Fields {
    std::vector<uint16_t> pointers = {300, 5000, 120, 0, 4000};
    std::vector<uint16_t> words = {0x0001, 0x0002, 0xFFFF};
    std::string name = "Vibrant song                    ";  // 32 bytes
};

inline std::string D00(const D00Fields& f) {
    Bytes b;
    b.text(std::string_view("JCH\x26\x02\x66", 6)).u8(0).u8(0x46).u8(1).u8(0).u8(0);
    b.text(f.name).text("Composer").at(107);
    uint16_t highest = 0;
    for (const uint16_t p : f.pointers) {
        b.le16(p);
        if (p > highest) highest = p;
    }
    if (highest > b.size()) b.text(Body(highest - b.size()));
    for (const uint16_t w : f.words) b.le16(w);
    return b.str();
}

// A RAD song with its patterns straight behind the header, each at the offset the table gives;
// offsets[i] == 0 marks no pattern.
struct RadFields {
    uint8_t version = 0x10;
    std::string description;  // with its 0 byte; a description makes the flags' bit 7 set
    int instruments = 2;
    uint8_t orders = 3;
    std::vector<std::string> patterns = {std::string("\x80\x00\x30\x10\x81\x30\x1A\x05", 8)};
};

// The header's size without its patterns.
inline size_t RadHeaderSize(const RadFields& f) {
    return 18 + f.description.size() + 12 * static_cast<size_t>(f.instruments) + 1 + 1 +
           f.orders + 64;
}

inline std::string Rad(const RadFields& f) {
    Bytes b;
    b.text("RAD by REALiTY!!").u8(f.version).u8(f.description.empty() ? 0x01 : 0x81);
    b.text(f.description);
    for (int i = 1; i <= f.instruments; ++i) b.u8(static_cast<uint8_t>(i)).fill(11, 0x21);
    b.u8(0).u8(f.orders).fill(f.orders, 0);
    size_t at = RadHeaderSize(f);
    for (size_t i = 0; i < 32; ++i) {
        b.le16(i < f.patterns.size() ? static_cast<uint16_t>(at) : 0);
        if (i < f.patterns.size()) at += f.patterns[i].size();
    }
    for (const std::string& p : f.patterns) b.text(p);
    return b.str();
}

// A RAD 2.1 song: flags (bit 5: a tempo follows), a description, instruments numbered from 1 (an
// FM one of 24 bytes with its name, or a MIDI one of 7), the order list, then the
// patterns and the riffs, each list entry a number and a pattern of a 16-bit size.
struct Rad2Fields {
    uint8_t flags = 0x04;
    uint16_t bpm = 125;
    std::string description = std::string("A song\0", 7);
    std::vector<std::pair<uint8_t, bool>> instruments = {{1, false}, {2, true}};  // true: MIDI
    std::vector<uint8_t> orders = {0, 1, 0x80};
    std::vector<std::pair<uint8_t, size_t>> patterns = {{0, 40}, {1, 300}};
    std::vector<std::pair<uint8_t, size_t>> riffs = {{0x01, 20}};
};

inline std::string Rad2(const Rad2Fields& f) {
    Bytes b;
    b.text("RAD by REALiTY!!").u8(0x21).u8(f.flags);
    if (f.flags & 0x20) b.le16(f.bpm);
    b.text(f.description);
    for (const auto& [number, midi] : f.instruments) {
        b.u8(number).u8(5).text("instr");
        if (midi) {
            b.u8(0x07).fill(6, 0x10);
        } else {
            b.u8(0x02).fill(23, 0x21);
        }
    }
    b.u8(0).u8(static_cast<uint8_t>(f.orders.size()));
    for (const uint8_t order : f.orders) b.u8(order);
    for (const auto& list : {f.patterns, f.riffs}) {
        for (const auto& [number, size] : list) {
            b.u8(number).le16(static_cast<uint16_t>(size)).text(Body(size));
        }
        b.u8(0xFF);
    }
    return b.str();
}

inline std::string Sat(uint8_t version, uint16_t patterns, size_t bytes) {
    Bytes b;
    b.text("SAdT").u8(version).at(1097).le16(patterns);
    return b.str() + Body(bytes - b.size());
}

// An SA2 song: the pattern count, and the order table's rows (9 track numbers each).
inline std::string Sa2(uint8_t version, uint16_t patterns,
                       const std::vector<std::vector<uint8_t>>& rows, size_t bytes) {
    Bytes b;
    b.text("SAdT").u8(version).at(1094).le16(patterns).at(1612);
    for (size_t r = 0; r < 64; ++r) {
        for (size_t c = 0; c < 9; ++c) b.u8(r < rows.size() && c < rows[r].size() ? rows[r][c] : 0);
    }
    return b.str() + Body(bytes - b.size());
}

}  // namespace delvaro::test
