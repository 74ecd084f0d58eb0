// The signatures of the ordinary scan, in the order they are tested (ascending by their first two
// bytes), and the index that the per-byte walk uses, built from the table at compile time.
#pragma once

#include <array>
#include <bit>
#include <cstdint>
#include <span>
#include <string_view>

#include "detect/detectors.h"

namespace delvaro {

// A row: the bytes it tests, each a range (one value, or "any"), the detector it calls and the
// formats that detector can answer with.
struct Signature {
    std::array<uint8_t, 4> low{};   // byte k matches when low[k] <= byte <= high[k]
    std::array<uint8_t, 4> high{};
    uint8_t tested = 0;             // bytes the row looks at, 2 to 4
    Detector detector = nullptr;
    FormatSet formats;
};

constexpr Signature Sig(std::string_view bytes, Detector detector, FormatSet formats) {
    Signature s;
    for (size_t k = 0; k < bytes.size(); ++k) {
        s.low[k] = s.high[k] = static_cast<uint8_t>(bytes[k]);
    }
    s.tested = static_cast<uint8_t>(bytes.size());
    s.detector = detector;
    s.formats = formats;
    return s;
}

// The byte at k may be any value from low to high.
constexpr Signature RangeAt(Signature s, int k, uint8_t low, uint8_t high) {
    s.low[static_cast<size_t>(k)] = low;
    s.high[static_cast<size_t>(k)] = high;
    return s;
}

// The byte at k is not looked at.
constexpr Signature AnyAt(Signature s, int k) { return RangeAt(s, k, 0x00, 0xFF); }

inline constexpr Signature SignatureTable[] = {
    AnyAt(Sig(std::string_view("\x0A\x05\x00\x08", 4), DetectPcx, {FormatId::Pcx}), 2),
    Sig(".snd", DetectAu, {FormatId::Au}),
    // "10CH" to "39CH": the MOD detector takes the numbers up to 32.
    RangeAt(RangeAt(Sig("10CH", DetectMod, {FormatId::Mod}), 0, '1', '3'), 1, '0', '9'),
    RangeAt(Sig("1CHN", DetectMod, {FormatId::Mod}), 0, '1', '9'),  // "1CHN" to "9CHN"
    Sig("2STM", DetectStm, {FormatId::Stm}),  // the end of "BMOD2STM" at offset 20
    Sig("AMF", DetectAmf, {FormatId::Amf}),
    Sig("BM", DetectBmp, {FormatId::Bmp}),
    Sig("CTMF", DetectCmf, {FormatId::Cmf}),
    Sig("Crea", DetectVoc, {FormatId::Voc}),
    Sig("DDMF", DetectDmf, {FormatId::Dmf}),
    Sig("DMDL", DetectMdl, {FormatId::Mdl}),
    Sig("Exte", DetectXm, {FormatId::Xm}),
    Sig("Extr", DetectAms, {FormatId::Ams}),
    Sig("FAR\xFE", DetectFar, {FormatId::Far}),
    Sig("FLT4", DetectMod, {FormatId::Mod}),
    Sig("FLT8", DetectMod, {FormatId::Mod}),
    Sig("FORM", DetectForm,
        {FormatId::Lbm, FormatId::DeluxePaintAnim, FormatId::Xmi, FormatId::Svx8, FormatId::Aiff,
         FormatId::UnknownIff}),
    Sig("Funk", DetectFnk, {FormatId::Fnk}),
    Sig("GDM\xFE", DetectGdm, {FormatId::Gdm}),
    Sig("GIF8", DetectGif, {FormatId::Gif}),
    Sig("HMIM", DetectHmp, {FormatId::Hmp}),
    RangeAt(Sig("ID3\x02", DetectMp3Tag, {FormatId::Mp3}), 3, 2, 4),  // ID3v2.2 to 2.4
    Sig("IMPM", DetectIt, {FormatId::It}),
    Sig("Info", DetectMp3Frame, {FormatId::Mp3}),  // in the first frame of a constant bitrate
    Sig("JCH", DetectD00, {FormatId::D00}),
    Sig("JFIF", DetectJpeg, {FormatId::Jpeg}),
    Sig("LPF ", DetectLpf, {FormatId::Lpf}),
    Sig("M!K!", DetectMod, {FormatId::Mod}),
    Sig("M.K.", DetectMod, {FormatId::Mod}),
    Sig("MAS_", DetectUlt, {FormatId::Ult}),
    Sig("MTM", DetectMtm, {FormatId::Mtm}),
    Sig("MThd", DetectMidi, {FormatId::Midi}),
    Sig("MUS\x1A", DetectMus, {FormatId::Mus}),
    Sig(std::string_view("MXM\0", 4), DetectMxm, {FormatId::Mxm}),
    Sig("OCTA", DetectMod, {FormatId::Mod}),
    Sig("OggS", DetectOgg, {FormatId::Ogg}),
    Sig("PACG", DetectPac, {FormatId::Pac}),
    Sig("PSM ", DetectPsm, {FormatId::Psm}),
    Sig("PSM\xFE", DetectOldPsm, {FormatId::OldPsm}),
    Sig("PTMF", DetectPtm, {FormatId::Ptm}),
    Sig("RAD", DetectRad, {FormatId::Rad, FormatId::Rad2}),
    Sig("RIFF", DetectRiff,
        {FormatId::Wave, FormatId::SoundFont, FormatId::Avi, FormatId::Dsm, FormatId::UnknownRiff}),
    Sig("RIX3", DetectColorix, {FormatId::Colorix}),
    Sig("SAdT", DetectSadt, {FormatId::Sat, FormatId::Sa2}),
    Sig("SCRM", DetectS3m, {FormatId::S3m}),
    Sig("UN0", DetectUni, {FormatId::Uni}),
    Sig("VBRI", DetectMp3Frame, {FormatId::Mp3}),
    Sig("Xing", DetectMp3Frame, {FormatId::Mp3}),
    Sig("dlz", DetectDiet, {FormatId::Diet}),
    Sig("ePro", DetectStm, {FormatId::Stm}),  // the end of "SWavePro"
    Sig("eam!", DetectStm, {FormatId::Stm}),  // the end of "!Scream!"
    Sig("fLaC", DetectFlac, {FormatId::Flac}),
    // The first atom of a movie, 4 bytes in: its file type, or the atoms that movies without
    // one begin with.
    Sig("free", DetectMovie, {FormatId::QuickTimeMovie}),
    Sig("ftyp", DetectMovie, {FormatId::QuickTimeMovie, FormatId::Mp4}),
    Sig("mdat", DetectQuickTime, {FormatId::QuickTime, FormatId::QuickTimeMovie}),
    Sig("moov", DetectMovie, {FormatId::QuickTimeMovie}),
    Sig("skip", DetectMovie, {FormatId::QuickTimeMovie}),
    Sig("wide", DetectMovie, {FormatId::QuickTimeMovie}),
    Sig("\x89PNG", DetectPng, {FormatId::Png}),
    // A start of image and the marker of its first segment: tables or a frame header, or an
    // application segment other than JFIF's (the "JFIF" row finds those).
    RangeAt(Sig("\xFF\xD8\xFF\xC0", DetectJpegStart, {FormatId::Jpeg}), 3, 0xC0, 0xDD),
    RangeAt(Sig("\xFF\xD8\xFF\xE1", DetectJpegStart, {FormatId::Jpeg}), 3, 0xE1, 0xFE),
};

inline constexpr size_t SignatureCount = std::size(SignatureTable);

// The extended search: signatures of two bytes, which match by chance so often that they are
// tested only on request. FLI and FLC keep their magic number 4 bytes into the file.
inline constexpr Signature ExtendedSignatureTable[] = {
    Sig("\x11\xAF", DetectFli, {FormatId::Fli}),  // FLI, 0xAF11 low byte first
    Sig("\x12\xAF", DetectFli, {FormatId::Flc}),  // FLC, 0xAF12
    Sig("JN", Detect669, {FormatId::F669}),        // 669, extended form
    Sig("if", Detect669, {FormatId::F669}),
};

constexpr bool PairMatches(const Signature& s, uint8_t b0, uint8_t b1) {
    return b0 >= s.low[0] && b0 <= s.high[0] && b1 >= s.low[1] && b1 <= s.high[1];
}

// For every value of the first two bytes: whether any row begins so, and the rows that do, in
// table order (at most two share a beginning). In front of that, the nibble tables of a coarse
// test that many positions can take at once: a position can begin a row only where
//     first[b0 & 15] & first[16 + (b0 >> 4)] & second[b1 & 15] & second[16 + (b1 >> 4)]
//         & third[b2 & 15] & third[16 + (b2 >> 4)] & fourth[b3 & 15] & fourth[16 + (b3 >> 4)]
// is not zero. Each of the 8 bits stands for a group of beginnings; the test lets through every
// beginning of a row and some that begin none, which the pair table and the rows then turn away.
struct SignatureIndex {
    static constexpr uint8_t None = 0xFF;
    std::array<uint64_t, 65536 / 64> pairBits{};
    std::array<std::array<uint8_t, 2>, 65536> rows{};
    std::array<uint8_t, 32> first{};   // low nibbles of b0, then high nibbles
    std::array<uint8_t, 32> second{};  // the same for b1
    std::array<uint8_t, 32> third{};   // and for b2
    std::array<uint8_t, 32> fourth{};  // and for b3
};

constexpr bool IsSorted(std::span<const Signature> table) {
    for (size_t r = 1; r < table.size(); ++r) {
        const auto key = [](const Signature& s) { return s.low[0] << 8 | s.low[1]; };
        if (key(table[r]) < key(table[r - 1])) return false;
    }
    return true;
}
static_assert(IsSorted(SignatureTable), "rows are tested in ascending order of their first bytes");
static_assert(IsSorted(ExtendedSignatureTable));

// Each row names what its detector can answer with, and each format that a search finds is named
// by a row of that search's table.
constexpr bool RowsNameTheirSearch(std::span<const Signature> table, FormatSearch search) {
    FormatSet named;
    for (const Signature& s : table) {
        if (s.formats.Empty()) return false;
        for (const FormatRow& row : FormatTable) {
            if (!s.formats.Has(row.id)) continue;
            if (row.search != search) return false;
            named.Add(row.id);
        }
    }
    for (const FormatRow& row : FormatTable) {
        if (row.search == search && !named.Has(row.id)) return false;
    }
    return true;
}
static_assert(RowsNameTheirSearch(SignatureTable, FormatSearch::Plain));
static_assert(RowsNameTheirSearch(ExtendedSignatureTable, FormatSearch::Extended));

// Puts each beginning of a row (its first two bytes, with the third and fourth bytes' values) into
// one of 8 groups, so that the byte quadruples the groups let through (the products of their nibble
// sets) are as few as a greedy choice finds.
constexpr void BuildNibbleGroups(SignatureIndex& index, std::span<const Signature> table) {
    struct Group {
        std::array<uint16_t, 8> nibbles{};  // low and high nibble sets of b0, b1, b2 and b3
        constexpr int64_t Covered() const {
            int64_t product = 1;
            for (const uint16_t set : nibbles) product *= std::popcount(set);
            return product;
        }
        constexpr void Add(const std::array<uint16_t, 8>& more) {
            for (size_t k = 0; k < 8; ++k) nibbles[k] = static_cast<uint16_t>(nibbles[k] | more[k]);
        }
    };
    const auto bitOf = [](int nibble) { return static_cast<uint16_t>(1u << nibble); };
    std::array<Group, 8> groups{};
    for (const Signature& s : table) {
        // The third and fourth bytes' nibbles; a byte the row does not test may be any.
        uint16_t low2 = 0, high2 = 0, low3 = 0, high3 = 0;
        for (int b2 = s.tested > 2 ? s.low[2] : 0; b2 <= (s.tested > 2 ? s.high[2] : 255); ++b2) {
            low2 = static_cast<uint16_t>(low2 | bitOf(b2 & 15));
            high2 = static_cast<uint16_t>(high2 | bitOf(b2 >> 4));
        }
        for (int b3 = s.tested > 3 ? s.low[3] : 0; b3 <= (s.tested > 3 ? s.high[3] : 255); ++b3) {
            low3 = static_cast<uint16_t>(low3 | bitOf(b3 & 15));
            high3 = static_cast<uint16_t>(high3 | bitOf(b3 >> 4));
        }
        for (int b0 = s.low[0]; b0 <= s.high[0]; ++b0) {
            for (int b1 = s.low[1]; b1 <= s.high[1]; ++b1) {
                const std::array<uint16_t, 8> item = {bitOf(b0 & 15), bitOf(b0 >> 4),
                                                      bitOf(b1 & 15), bitOf(b1 >> 4),
                                                      low2, high2, low3, high3};
                size_t best = 0;
                int64_t bestGrowth = 0;
                for (size_t g = 0; g < groups.size(); ++g) {
                    Group grown = groups[g];
                    grown.Add(item);
                    const int64_t growth = grown.Covered() - groups[g].Covered();
                    if (g == 0 || growth < bestGrowth) {
                        best = g;
                        bestGrowth = growth;
                    }
                }
                groups[best].Add(item);
            }
        }
    }
    for (size_t g = 0; g < groups.size(); ++g) {
        const auto bit = static_cast<uint8_t>(1u << g);
        for (size_t nibble = 0; nibble < 16; ++nibble) {
            const auto has = [&](size_t k) { return (groups[g].nibbles[k] >> nibble & 1) != 0; };
            if (has(0)) index.first[nibble] |= bit;
            if (has(1)) index.first[16 + nibble] |= bit;
            if (has(2)) index.second[nibble] |= bit;
            if (has(3)) index.second[16 + nibble] |= bit;
            if (has(4)) index.third[nibble] |= bit;
            if (has(5)) index.third[16 + nibble] |= bit;
            if (has(6)) index.fourth[nibble] |= bit;
            if (has(7)) index.fourth[16 + nibble] |= bit;
        }
    }
}

constexpr SignatureIndex BuildSignatureIndex(std::span<const Signature> table) {
    SignatureIndex index;
    for (auto& slots : index.rows) slots = {SignatureIndex::None, SignatureIndex::None};
    for (size_t r = 0; r < table.size(); ++r) {
        const Signature& s = table[r];
        for (int b0 = s.low[0]; b0 <= s.high[0]; ++b0) {
            for (int b1 = s.low[1]; b1 <= s.high[1]; ++b1) {
                if (!PairMatches(s, static_cast<uint8_t>(b0), static_cast<uint8_t>(b1))) continue;
                const size_t pair = static_cast<size_t>(b0 << 8 | b1);
                index.pairBits[pair >> 6] |= uint64_t{1} << (pair & 63);
                auto& slots = index.rows[pair];
                if (slots[0] == SignatureIndex::None) {
                    slots[0] = static_cast<uint8_t>(r);
                } else if (slots[1] == SignatureIndex::None) {
                    slots[1] = static_cast<uint8_t>(r);
                } else {
                    throw "three rows share their first two bytes";  // stops the compile
                }
            }
        }
    }
    BuildNibbleGroups(index, table);
    return index;
}

}  // namespace delvaro
