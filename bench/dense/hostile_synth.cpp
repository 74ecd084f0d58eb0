// Songs whose walks run far: a plausible header every 64 bytes, laid out so that each
// candidate's walk (track chunks, events, texts, instrument lists, pattern lines, word lists)
// goes on through the bytes of the candidates after it, mostly to the end of the file.
#include <cstdint>
#include <string>
#include <string_view>

#include "hostile_files.h"

namespace delvaro::bench {

namespace {

void PutLe16(std::string& b, size_t at, uint16_t v) {
    b[at] = static_cast<char>(v);
    b[at + 1] = static_cast<char>(v >> 8);
}
void PutBe32(std::string& b, size_t at, uint32_t v) {
    for (size_t k = 0; k < 4; ++k) b[at + k] = static_cast<char>(v >> (24 - 8 * k));
}
void Put(std::string& b, size_t at, std::string_view text) { b.replace(at, text.size(), text); }

std::string Periodic(size_t size, char filler, void (*fill)(std::string& unit)) {
    std::string unit(64, filler);
    fill(unit);
    return Repeat(unit, size);
}

// MIDI with 65,535 tracks; the first chunk of each is 320 bytes long and ends where the first
// chunk of the header five units on begins, so that the chains run to the end of the file.
void MidiUnit(std::string& u) {
    Put(u, 0, std::string_view("MThd\0\0\0\x06\0\x01\xFF\xFF\0\x60MTrk", 18));
    PutBe32(u, 18, 312);
}

// Creative Music File every 64 bytes, inside the text of a meta event that covers the unit: the
// music block of each begins at the next unit, so that its events (one text event a unit, no
// end of track) run to the end of the file.
void CmfEventUnit(std::string& u) {
    Put(u, 0, std::string_view("\x00\xFF\x01\x3C", 4));  // delta 0, a text event of 60 bytes
    Put(u, 4, "CTMF");
    PutLe16(u, 8, 0x0101);   // version
    PutLe16(u, 10, 42);      // instruments offset
    PutLe16(u, 12, 60);      // music offset: the next unit
    for (size_t at = 18; at < 24; ++at) u[at] = 0;  // no texts
    PutLe16(u, 40, 0);       // instruments
}

// Creative Music File every 64 bytes in a file without a zero byte: the title text of each runs
// to the end of the file.
void CmfTagUnit(std::string& u) {
    Put(u, 0, "CTMF");
    PutLe16(u, 4, 0x0101);
    PutLe16(u, 6, 0x0202);   // instruments offset
    PutLe16(u, 8, 0x0101);   // music offset
    PutLe16(u, 14, 0x0101);  // title
}

// RAD every 64 bytes in a file without a zero byte: the description of each runs to the end.
void RadDescriptionUnit(std::string& u) {
    Put(u, 0, "RAD by REALiTY!!\x10\x80");
}

// RAD every 64 bytes: no description, and instrument numbers that are never 0, so that the
// instrument lists run to the end of the file.
void RadInstrumentUnit(std::string& u) {
    Put(u, 0, std::string_view("RAD by REALiTY!!\x10\x00", 18));
}

// RAD every 64 bytes whose pattern of highest offset (32532, a unit's offset 20) is one line
// whose channel entries, 3 or 4 bytes each, run through every unit after it, the header bytes
// included, and never end.
void RadPatternUnit(std::string& u) {
    Put(u, 0, std::string_view("RAD by REALiTY!!\x10\x00\x00\x00", 20));
    PutLe16(u, 24, 0x7F14);  // the highest pattern offset
    u[59] = 0x01;            // two entries with an effect parameter
    u[63] = 0x01;
}

// D00 every 64 bytes whose word list, 4 KiB on, has no end mark.
void D00Unit(std::string& u) {
    Put(u, 0, "JCH\x26\x02\x66");
    for (size_t at = 107 - 64; at < 117 - 64; at += 2) PutLe16(u, at, 0x1000);
}

}  // namespace

std::vector<HostileKind> HostileSynthKinds() {
    std::vector<HostileKind> kinds;
    kinds.push_back({"midi-track-chains", "",
                     [](size_t size) { return Periodic(size, '\x11', MidiUnit); }});
    kinds.push_back({"cmf-events", "",
                     [](size_t size) { return Periodic(size, '\x11', CmfEventUnit); }});
    kinds.push_back({"cmf-texts", "",
                     [](size_t size) { return Periodic(size, '\x01', CmfTagUnit); }});
    kinds.push_back({"rad-descriptions", "",
                     [](size_t size) { return Periodic(size, '\x01', RadDescriptionUnit); }});
    kinds.push_back({"rad-instruments", "",
                     [](size_t size) { return Periodic(size, '\x01', RadInstrumentUnit); }});
    kinds.push_back({"rad-patterns", "",
                     [](size_t size) { return Periodic(size, '\0', RadPatternUnit); }});
    kinds.push_back({"d00-word-lists", "",
                     [](size_t size) { return Periodic(size, '\x11', D00Unit); }});

    // Walks that stand still. MIDI with 65,535 tracks whose first chunk's size (-8) brings the
    // walk back to the chunk itself; the next header, 64 bytes on, again.
    kinds.push_back({"midi-still-tracks", "", [](size_t size) {
                         return Periodic(size, '\x11', [](std::string& u) {
                             Put(u, 0, std::string_view("MThd\0\0\0\x06\0\x01\xFF\xFF\0\x60MTrk", 18));
                             PutBe32(u, 18, 0xFFFFFFF8u);
                         });
                     }});
    return kinds;
}

}  // namespace delvaro::bench
