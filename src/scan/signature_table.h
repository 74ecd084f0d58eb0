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
    // The test of other groups by whole bytes, for a walk that can look a byte up in a table of
    // 256: a position can begin a row only where
    //     bytes[0][b0] & bytes[1][b1] & bytes[2][b2] & bytes[3][b3]
    // is not zero.
    std::array<std::array<uint8_t, 256>, 4> bytes{};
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

// How often a byte value turns up in ordinary files, roughly: every value now and then
// (compressed and random data), the bytes of text and the zero byte far more often. The groups of
// the prefilters are chosen to let through as few likely positions as they can.
constexpr int ByteWeight(int v) {
    if (v == ' ' || v == '\n' || v == 0) return 49;
    if (v >= 'a' && v <= 'z') return 28;
    if ((v >= 'A' && v <= 'Z') || (v >= '0' && v <= '9')) return 10;
    if ((v > ' ' && v < 0x7F) || v == 0xFF) return 4;
    return 1;
}

// The weights of the values of the bits of each byte of a 256-bit set, by that byte: a set's
// weight is 32 look-ups.
struct SetWeights {
    std::array<std::array<int32_t, 256>, 32> table{};
    constexpr SetWeights() {
        for (int part = 0; part < 32; ++part) {
            for (int bits = 1; bits < 256; ++bits) {
                const int low = std::countr_zero(static_cast<unsigned>(bits));
                table[static_cast<size_t>(part)][static_cast<size_t>(bits)] =
                    table[static_cast<size_t>(part)][static_cast<size_t>(bits & (bits - 1))] +
                    ByteWeight(part * 8 + low);
            }
        }
    }
};
inline constexpr SetWeights setWeights;

// The values that each of a row's first four bytes may take, 256 bits for each.
struct Cover {
    uint64_t words[16] = {};
    constexpr void Add(size_t k, int v) { words[k * 4 + static_cast<size_t>(v >> 6)] |= uint64_t{1} << (v & 63); }
    constexpr bool Has(size_t k, int v) const { return (words[k * 4 + static_cast<size_t>(v >> 6)] >> (v & 63) & 1) != 0; }
    constexpr void Join(const Cover& more) {
        for (size_t w = 0; w < 16; ++w) words[w] |= more.words[w];
    }
    // The low nibbles and the high nibbles of the values at k.
    constexpr std::array<uint16_t, 2> Nibbles(size_t k) const {
        uint64_t low = 0;
        unsigned high = 0;
        for (unsigned h = 0; h < 16; ++h) {
            const uint64_t lows = words[k * 4 + h / 4] >> (16 * (h % 4)) & 0xFFFF;
            low |= lows;
            if (lows != 0) high |= 1u << h;
        }
        return {static_cast<uint16_t>(low), static_cast<uint16_t>(high)};
    }
};

// How a prefilter looks a byte up: whole, or by its two nibbles, so that it lets through every
// byte whose low and high nibbles both occur in the values it must let through.
enum class GroupTest { Bytes, Nibbles };

// The weight of the byte quadruples that a group covering these values lets through.
constexpr int64_t CostOf(const Cover& cover, GroupTest test) {
    int64_t product = 1;
    for (size_t k = 0; k < 4; ++k) {
        uint64_t words[4] = {cover.words[k * 4], cover.words[k * 4 + 1], cover.words[k * 4 + 2],
                             cover.words[k * 4 + 3]};
        if (test == GroupTest::Nibbles) {
            const auto [low, high] = cover.Nibbles(k);
            for (unsigned h = 0; h < 16; ++h) {
                if (h % 4 == 0) words[h / 4] = 0;
                if ((high >> h & 1) != 0) words[h / 4] |= uint64_t{low} << (16 * (h % 4));
            }
        }
        int64_t weight = 0;
        for (size_t part = 0; part < 32; ++part) {
            weight += setWeights.table[part][words[part / 8] >> (8 * (part % 8)) & 0xFF];
        }
        product *= weight;
    }
    return product;
}

// Puts each row's beginning into one of 8 groups. A group's test lets through every quadruple
// whose k-th byte occurs at k in one of its rows, so the choice keeps the sum over the groups of
// the weight they let through small: each row, in table order, goes where it adds least.
template <size_t Rows>
constexpr std::array<uint8_t, Rows> ChooseGroups(const std::array<Cover, Rows>& rows, size_t count,
                                                 GroupTest test) {
    constexpr size_t Groups = 8;
    std::array<uint8_t, Rows> groupOf{};
    std::array<Cover, Groups> covers{};
    std::array<int64_t, Groups> costs{};
    for (size_t i = 0; i < count; ++i) {
        size_t best = 0;
        int64_t bestGrowth = 0;
        for (size_t g = 0; g < Groups; ++g) {
            Cover grown = covers[g];
            grown.Join(rows[i]);
            const int64_t growth = CostOf(grown, test) - costs[g];
            if (g == 0 || growth < bestGrowth) {
                best = g;
                bestGrowth = growth;
            }
        }
        groupOf[i] = static_cast<uint8_t>(best);
        covers[best].Join(rows[i]);
        costs[best] = CostOf(covers[best], test);
    }
    return groupOf;
}

// The prefilters' tables, each from its own choice of groups.
constexpr void BuildGroups(SignatureIndex& index, std::span<const Signature> table) {
    constexpr size_t MaxRows = 128;
    if (table.size() > MaxRows) throw "too many rows";  // stops the compile
    std::array<Cover, MaxRows> rows{};
    for (size_t r = 0; r < table.size(); ++r) {
        const Signature& s = table[r];
        for (size_t k = 0; k < 4; ++k) {
            // A byte the row does not test may be any.
            const bool tested = k < s.tested;
            for (int v = tested ? s.low[k] : 0; v <= (tested ? s.high[k] : 255); ++v) rows[r].Add(k, v);
        }
    }
    const auto nibbleGroups = ChooseGroups(rows, table.size(), GroupTest::Nibbles);
    const auto byteGroups = ChooseGroups(rows, table.size(), GroupTest::Bytes);
    std::array<Cover, 8> nibbleCovers{}, byteCovers{};
    for (size_t r = 0; r < table.size(); ++r) {
        nibbleCovers[nibbleGroups[r]].Join(rows[r]);
        byteCovers[byteGroups[r]].Join(rows[r]);
    }
    std::array<std::array<uint8_t, 32>*, 4> nibbleTables = {&index.first, &index.second,
                                                            &index.third, &index.fourth};
    for (size_t g = 0; g < 8; ++g) {
        const auto bit = static_cast<uint8_t>(1u << g);
        for (size_t k = 0; k < 4; ++k) {
            const auto [low, high] = nibbleCovers[g].Nibbles(k);
            for (size_t nibble = 0; nibble < 16; ++nibble) {
                if ((low >> nibble & 1) != 0) (*nibbleTables[k])[nibble] |= bit;
                if ((high >> nibble & 1) != 0) (*nibbleTables[k])[16 + nibble] |= bit;
            }
            for (int v = 0; v < 256; ++v) {
                if (byteCovers[g].Has(k, v)) index.bytes[k][static_cast<size_t>(v)] |= bit;
            }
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
    BuildGroups(index, table);
    return index;
}

}  // namespace delvaro
