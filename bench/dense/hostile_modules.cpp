// Tracker modules whose walks run far: a plausible header every 32 to 96 bytes, laid out so that
// each candidate's walk (patterns, instruments, sample blocks, chunks, tracks, events) goes on
// through the bytes of the candidates after it, as far as its counts allow, mostly to the end of
// the file, where it fails.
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
void PutLe32(std::string& b, size_t at, uint32_t v) {
    PutLe16(b, at, static_cast<uint16_t>(v));
    PutLe16(b, at + 2, static_cast<uint16_t>(v >> 16));
}
void Put(std::string& b, size_t at, std::string_view text) { b.replace(at, text.size(), text); }

// The unit that fill gives, repeated to the size.
std::string Periodic(size_t size, size_t period, char filler, void (*fill)(std::string& unit)) {
    std::string unit(period, filler);
    fill(unit);
    return Repeat(unit, size);
}

// XM: a header every 80 bytes, then 370 cells of 1064 bytes that read as a pattern (header 40
// bytes, 1024 bytes of packed data) and as an instrument (header 40 bytes, 256 sample headers of
// 4 bytes, all samples empty) alike, the last one cut. Each header enters the cells at a place of
// its own and claims 256 patterns and 128 instruments: more cells than lie ahead of any of them.
std::string XmChains(size_t size) {
    constexpr size_t Cell = 1064, Cells = 370, Period = 80;
    const size_t cellsAt = size > Cells * Cell + Period ? (size - Cells * Cell) / Period * Period
                                                          : Period;
    std::string b(cellsAt + Cells * Cell - 7, '\0');
    const size_t headers = cellsAt / Period;
    for (size_t k = 0; k < headers; ++k) {
        const size_t at = k * Period;
        Put(b, at, "Extended Module: hostile chains");
        b[at + 37] = 0x1A;
        Put(b, at + 38, "FastTracker v2.00");
        PutLe16(b, at + 58, 0x0104);
        const size_t entry = cellsAt + (k * Cells / headers) * Cell;
        PutLe32(b, at + 60, static_cast<uint32_t>(entry - at - 60));  // header size
        PutLe16(b, at + 68, 8);    // channels
        PutLe16(b, at + 70, 256);  // patterns
        PutLe16(b, at + 72, 128);  // instruments
    }
    for (size_t c = 0; c < Cells; ++c) {
        const size_t at = cellsAt + c * Cell;
        PutLe32(b, at, 40);        // pattern header length; instrument header size
        PutLe16(b, at + 7, 1024);  // packed pattern data
        PutLe16(b, at + 27, 256);  // samples
        PutLe32(b, at + 29, 4);    // sample header size
    }
    return b;
}

// IT every 64 bytes, each header three units long: its three sample pointers stand in the title
// of the unit three on, and every unit holds at its offset 12 a sample header of 16-bit stereo
// compressed data (length 0xFFFFFFFF: 524288 blocks) whose blocks, one of 62 bytes per unit, run
// to the end of the file.
void ItUnit(std::string& u) {
    Put(u, 0, "IMPM");
    PutLe32(u, 4, 64 * 4 + 12);  // the sample headers 4, 100 and 1000 units on
    PutLe32(u, 8, 64 * 100 + 12);
    PutLe32(u, 12, 64 * 1000 + 12);
    PutLe32(u, 20, 64 * 3 + 48);  // a sample header's data pointer (its offset 72)
    u[30] = 0x0F;                 // its flags (offset 18): data, 16-bit, stereo, compressed
    PutLe16(u, 32, 4);            // orders: the pointer tables begin at 196
    PutLe16(u, 34, 0);            // instruments
    PutLe16(u, 36, 3);            // samples
    PutLe16(u, 38, 0);            // patterns
    PutLe16(u, 40, 0x0214);       // created with
    PutLe16(u, 46, 0);            // special: no message
    PutLe16(u, 48, 62);           // a compressed block of 62 bytes
    PutLe32(u, 60, 0xFFFFFFFF);   // a sample header's length (its offset 48)
}

// One IT module per MiB with 65,535 samples that share 64 sample headers, all of them packed in
// two blocks, whose data pointers lie in the zeros that fill the rest of the MiB.
std::string ItManySamples(size_t size) {
    constexpr size_t Module = size_t{1} << 20, Samples = 65535, Headers = 192 + 4 * Samples;
    const size_t modules = (size + Module - 1) / Module;
    std::string b(modules * Module, '\0');
    for (size_t m = 0; m < modules; ++m) {
        const size_t at = m * Module;
        Put(b, at, "IMPM65535 samples");
        PutLe16(b, at + 36, Samples);
        PutLe16(b, at + 40, 0x0214);
        for (size_t s = 0; s < Samples; ++s) {
            PutLe32(b, at + 192 + 4 * s, static_cast<uint32_t>(Headers + 80 * (s % 64)));
        }
        for (size_t h = 0; h < 64; ++h) {
            const size_t header = at + Headers + 80 * h;
            Put(b, header, "IMPS");
            b[header + 18] = 0x09;             // data, compressed
            PutLe32(b, header + 48, 0x10000);  // two blocks of 8-bit samples
            PutLe32(b, header + 72, static_cast<uint32_t>(Headers + 80 * 64 + 4096 * h));
        }
    }
    return b;
}

// S3M every 64 bytes with 99 instruments. The pointer table from offset 96 is the next units'
// bytes from their offset 32 on; the free ones point 16 to 512 KiB on, at a unit's start, where
// the sample paragraph 0x7000 (offset 14) and a length past any file (offset 16) stand.
void S3mUnit(std::string& u) {
    for (size_t at = 0; at < 64; at += 2) {
        PutLe16(u, at, static_cast<uint16_t>(0x0400 * (1 + at / 2)));
    }
    PutLe16(u, 14, 0x7000);
    PutLe32(u, 16, 0x7FFFFFFF);
    PutLe16(u, 32, 0);   // orders
    PutLe16(u, 34, 99);  // instruments
    PutLe16(u, 36, 0);   // patterns
    Put(u, 44, "SCRM");
}

// S3M of AdLib instruments only (no sample pointer), so that its end is that of the pattern
// stored last: 256 patterns, whose pointers and lengths are the bytes of the units 8 KiB on.
void S3mAdlibUnit(std::string& u) {
    for (size_t at = 0; at < 64; at += 2) PutLe16(u, at, static_cast<uint16_t>(0x0100 * (at / 2)));
    PutLe16(u, 0, 0x0004);   // the instrument's pointer: a unit's start 64 bytes on
    u[13] = 0;               // its sample paragraph: none (its high byte, then its low word)
    PutLe16(u, 14, 0);
    PutLe16(u, 32, 0x2020);  // orders: the pointers lie 8 KiB on
    PutLe16(u, 34, 1);       // instruments
    PutLe16(u, 36, 256);     // patterns
    Put(u, 44, "SCRM");
}

// MTM every 32 bytes with 255 samples.
void MtmUnit(std::string& u) {
    Put(u, 0, "MTM\x10");
    for (size_t at = 24; at < 32; ++at) u[at] = 0;
    u[30] = static_cast<char>(255);  // samples
}

// 669 every 64 bytes with 255 samples and 255 patterns.
void Unit669(std::string& u) {
    Put(u, 0, "if");
    u[110 - 64] = static_cast<char>(255);  // samples
    u[111 - 64] = static_cast<char>(255);  // patterns
}

// PTM every 64 bytes with 255 samples: the last record lies 20 KiB on.
void PtmUnit(std::string& u) {
    PutLe16(u, 34, 255);
    Put(u, 44, "PTMF");
}

// Delusion every 64 bytes: chunks of 56 bytes from offset 66 that step from unit to unit, none
// of them "ENDE".
void DmfUnit(std::string& u) {
    Put(u, 0, "DDMF");
    PutLe32(u, 6, 56);  // the length of the chunk that begins two bytes into the unit
}

// DigiTrakker every 64 bytes: blocks of 58 bytes from offset 5, none of them "SA".
void MdlUnit(std::string& u) {
    Put(u, 0, "DMDL");
    PutLe32(u, 7, 58);
}

// AMF version 8 every 64 bytes: no samples and no orders, one track map entry naming track
// 65535, and tracks of 4032 bytes that run to the end of the file.
void AmfUnit(std::string& u) {
    Put(u, 0, "AMF\x08");
    u[36] = 0;                         // samples
    u[37] = 0;                         // orders
    PutLe16(u, 38, 1);                 // track map entries
    PutLe16(u, 40, 0xFFFF);            // the map
    PutLe16(u, 42, 4032 / 3 - 1);      // the events of the track that begins here
}

// UltraTracker every 64 bytes in the last 2.5 MB of the file (zeros before): 32 channels of 256
// patterns of 5-byte events, more than lie ahead of any header.
std::string UltEvents(size_t size) {
    std::string unit(64, '\x11');
    Put(unit, 0, "MAS_UTrack_V001");
    unit[47] = 0;                          // text lines
    unit[48] = 0;                          // samples
    unit[305 - 256] = 31;                  // the last channel
    unit[306 - 256] = static_cast<char>(255);  // the last pattern
    constexpr size_t Tail = 2500000 / 64 * 64;
    const size_t before = size > Tail ? (size - Tail) / 64 * 64 : 0;
    return std::string(before, '\0') + Repeat(unit, size - before);
}

// Farandole every 64 bytes: the pattern table behind the header, the sizes it gives, then the
// sample map and the samples it names.
void FarUnit(std::string& u) {
    Put(u, 0, "FAR\xFE");
    Put(u, 44, "\x0D\x0A\x1A");
    PutLe16(u, 47, 98);      // header length
    PutLe16(u, 96 - 64, 0);  // message length
}

// GDM every 96 bytes: 256 patterns of 65472 bytes, each length in a unit's musician field, so
// that the pattern walks run to the end of the file, and 256 sample headers behind the header.
void GdmUnit(std::string& u) {
    Put(u, 0, "GDM\xFE");
    PutLe32(u, 118 - 96, 0);           // order offset
    u[122 - 96] = 0;                   // last order
    PutLe32(u, 123 - 96, 96 + 62);     // pattern offset: the next unit's offset 62
    u[127 - 96] = static_cast<char>(255);  // last pattern
    PutLe32(u, 128 - 96, 192);         // sample headers
    PutLe32(u, 132 - 96, 0);           // sample data
    u[136 - 96] = static_cast<char>(255);  // last sample
    PutLe16(u, 62, 65472);
    Put(u, 68, "\x0D\x0A\x1A");
    Put(u, 71, "GMFS");
}

}  // namespace

std::vector<HostileKind> HostileModuleKinds() {
    std::vector<HostileKind> kinds;
    kinds.push_back({"xm-chains", "", XmChains});
    kinds.push_back({"it-block-chains", "", [](size_t size) {
                         return Periodic(size, 64, '\x11', ItUnit);
                     }});
    kinds.push_back({"it-65535-samples", "", ItManySamples});
    kinds.push_back({"s3m-instruments", "", [](size_t size) {
                         return Periodic(size, 64, '\0', S3mUnit);
                     }});
    kinds.push_back({"s3m-adlib-patterns", "", [](size_t size) {
                         return Periodic(size, 64, '\0', S3mAdlibUnit);
                     }});
    kinds.push_back({"mtm-samples", "", [](size_t size) {
                         return Periodic(size, 32, '\0', MtmUnit);
                     }});
    kinds.push_back({"669-samples", "X", [](size_t size) {
                         return Periodic(size, 64, '\x11', Unit669);
                     }});
    kinds.push_back({"ptm-records", "", [](size_t size) {
                         return Periodic(size, 64, '\x11', PtmUnit);
                     }});
    kinds.push_back({"dmf-chunks", "", [](size_t size) {
                         return Periodic(size, 64, '\x11', DmfUnit);
                     }});
    kinds.push_back({"mdl-blocks", "", [](size_t size) {
                         return Periodic(size, 64, '\x11', MdlUnit);
                     }});
    kinds.push_back({"amf-tracks", "", [](size_t size) {
                         return Periodic(size, 64, '\x11', AmfUnit);
                     }});
    kinds.push_back({"ult-events", "", UltEvents});
    kinds.push_back({"far-walks", "", [](size_t size) {
                         return Periodic(size, 64, '\0', FarUnit);
                     }});
    kinds.push_back({"gdm-patterns", "", [](size_t size) {
                         return Periodic(size, 96, '\0', GdmUnit);
                     }});

    // Real headers, densely: the first 256 bytes of an UltraTracker song as its tracker writes
    // them (title, then 31 lines of text), repeated. The text lines run past the unit, so the
    // counts come from the text of the units after it: 121 samples, 109 channels of 117
    // patterns, whose events cover some megabytes; most samples claim more bytes than the file.
    kinds.push_back({"ult-text-headers", "", [](size_t size) {
                         std::string unit = "MAS_UTrack_V004Hostile Occupation";
                         unit += std::string(47 - unit.size(), ' ');
                         unit += '\x1F';  // text lines
                         const std::string lines =
                             "------->Hostile-Occupation<-----by a tracker of the scene      "
                             "..                              This is my first production     "
                             "for the party...hope you like it..                              "
                             "Greetings to :                  ";
                         unit = (unit + lines).substr(0, 256);
                         unit[16] = 'y';  // 121 samples
                         unit[67] = 'l';  // 109 channels
                         unit[68] = 't';  // 117 patterns
                         return Repeat(unit, size);
                     }});
    // Big tables read for every candidate: AMF version 8 every 64 bytes with 65,535 track map
    // entries (the bytes of the units after it, up to 128 KiB on), no samples, no orders.
    kinds.push_back({"amf-track-maps", "", [](size_t size) {
                         return Periodic(size, 64, '\x11', [](std::string& u) {
                             Put(u, 0, "AMF\x08");
                             u[36] = 0;               // samples
                             u[37] = 0;               // orders
                             PutLe16(u, 38, 0xFFFF);  // track map entries
                         });
                     }});
    return kinds;
}

}  // namespace delvaro::bench
