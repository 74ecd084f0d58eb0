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

// A row: the bytes it tests, each a range (one value, or "any"), and the detector it calls.
struct Signature {
    std::array<uint8_t, 4> low{};   // byte k matches when low[k] <= byte <= high[k]
    std::array<uint8_t, 4> high{};
    uint8_t tested = 0;             // bytes the row looks at, 2 to 4
    Detector detector = nullptr;
};

constexpr Signature Sig(std::string_view bytes, Detector detector) {
    Signature s;
    for (size_t k = 0; k < bytes.size(); ++k) {
        s.low[k] = s.high[k] = static_cast<uint8_t>(bytes[k]);
    }
    s.tested = static_cast<uint8_t>(bytes.size());
    s.detector = detector;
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
    AnyAt(Sig(std::string_view("\x0A\x05\x00\x08", 4), DetectPcx), 2),
    Sig(".snd", DetectAu),
    // "10CH" to "39CH": the MOD detector takes the numbers up to 32.
    RangeAt(RangeAt(Sig("10CH", DetectMod), 0, '1', '3'), 1, '0', '9'),
    RangeAt(Sig("1CHN", DetectMod), 0, '1', '9'),  // "1CHN" to "9CHN"
    Sig("2STM", DetectStm),              // the end of "BMOD2STM" at offset 20
    Sig("AMF", DetectAmf),
    Sig("BM", DetectBmp),
    Sig("CTMF", DetectCmf),
    Sig("Crea", DetectVoc),
    Sig("DDMF", DetectDmf),
    Sig("DMDL", DetectMdl),
    Sig("Exte", DetectXm),
    Sig("Extr", DetectAms),
    Sig("FAR\xFE", DetectFar),
    Sig("FLT4", DetectMod),
    Sig("FLT8", DetectMod),
    Sig("FORM", DetectIff),
    Sig("Funk", DetectFnk),
    Sig("GDM\xFE", DetectGdm),
    Sig("GIF8", DetectGif),
    Sig("HMIM", DetectHmp),
    Sig("JCH", DetectD00),
    Sig("JFIF", DetectJpeg),
    Sig("LPF ", DetectLpf),
    Sig("M!K!", DetectMod),
    Sig("M.K.", DetectMod),
    Sig("MAS_", DetectUlt),
    Sig("MTM", DetectMtm),
    Sig("MThd", DetectMidi),
    Sig("MUS\x1A", DetectMus),
    Sig(std::string_view("MXM\0", 4), DetectMxm),
    Sig("OCTA", DetectMod),
    Sig("PACG", DetectPac),
    Sig("PSM ", DetectPsm),
    Sig("PTMF", DetectPtm),
    Sig("RAD", DetectRad),
    Sig("RIFF", DetectRiff),
    Sig("RIX3", DetectColorix),
    Sig("SAdT", DetectSadt),
    Sig("SCRM", DetectS3m),
    Sig("UN0", DetectUni),
    Sig("dlz", DetectDiet),
    Sig("ePro", DetectStm),  // the end of "SWavePro"
    Sig("eam!", DetectStm),  // the end of "!Scream!"
    Sig("mdat", DetectQuickTime),
};

inline constexpr size_t SignatureCount = std::size(SignatureTable);

// The extended search: signatures of two bytes, which match by chance so often that they are
// tested only on request. FLI and FLC keep their magic number 4 bytes into the file.
inline constexpr Signature ExtendedSignatureTable[] = {
    Sig("\x11\xAF", DetectFli),  // FLI, 0xAF11 low byte first
    Sig("\x12\xAF", DetectFli),  // FLC, 0xAF12
    Sig("JN", Detect669),         // 669, extended form
    Sig("if", Detect669),
};

constexpr bool PairMatches(const Signature& s, uint8_t b0, uint8_t b1) {
    return b0 >= s.low[0] && b0 <= s.high[0] && b1 >= s.low[1] && b1 <= s.high[1];
}

// For every value of the first two bytes: whether any row begins so, and the rows that do, in
// table order (at most two share a beginning). In front of that, the nibble tables of a coarse
// test that many positions can take at once: a position can begin a row only where
//     first[b0 & 15] & first[16 + (b0 >> 4)] & second[b1 & 15] & second[16 + (b1 >> 4)]
// is not zero. Each of the 8 bits stands for a group of beginnings; the test lets through every
// beginning of a row and some that begin none, which the pair table then turns away.
struct SignatureIndex {
    static constexpr uint8_t None = 0xFF;
    std::array<uint64_t, 65536 / 64> pairBits{};
    std::array<std::array<uint8_t, 2>, 65536> rows{};
    std::array<uint8_t, 32> first{};   // low nibbles of b0, then high nibbles
    std::array<uint8_t, 32> second{};  // the same for b1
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

// Puts each beginning of a row into one of 8 groups, so that the pairs the groups let through (the
// products of their nibble sets) are as few as a greedy choice finds.
constexpr void BuildNibbleGroups(SignatureIndex& index) {
    struct Group {
        uint16_t low0 = 0, high0 = 0, low1 = 0, high1 = 0;  // nibble sets
        constexpr int Covered() const {
            return std::popcount(low0) * std::popcount(high0) * std::popcount(low1) *
                   std::popcount(high1);
        }
    };
    std::array<Group, 8> groups{};
    for (size_t pair = 0; pair < 65536; ++pair) {
        if ((index.pairBits[pair >> 6] >> (pair & 63) & 1) == 0) continue;
        const int b0 = static_cast<int>(pair >> 8);
        const int b1 = static_cast<int>(pair & 0xFF);
        size_t best = 0;
        int bestGrowth = 0;
        for (size_t g = 0; g < groups.size(); ++g) {
            Group grown = groups[g];
            grown.low0 = static_cast<uint16_t>(grown.low0 | 1u << (b0 & 15));
            grown.high0 = static_cast<uint16_t>(grown.high0 | 1u << (b0 >> 4));
            grown.low1 = static_cast<uint16_t>(grown.low1 | 1u << (b1 & 15));
            grown.high1 = static_cast<uint16_t>(grown.high1 | 1u << (b1 >> 4));
            const int growth = grown.Covered() - groups[g].Covered();
            if (g == 0 || growth < bestGrowth) {
                best = g;
                bestGrowth = growth;
            }
        }
        Group& g = groups[best];
        g.low0 = static_cast<uint16_t>(g.low0 | 1u << (b0 & 15));
        g.high0 = static_cast<uint16_t>(g.high0 | 1u << (b0 >> 4));
        g.low1 = static_cast<uint16_t>(g.low1 | 1u << (b1 & 15));
        g.high1 = static_cast<uint16_t>(g.high1 | 1u << (b1 >> 4));
    }
    for (size_t g = 0; g < groups.size(); ++g) {
        const auto bit = static_cast<uint8_t>(1u << g);
        for (size_t nibble = 0; nibble < 16; ++nibble) {
            if (groups[g].low0 >> nibble & 1) index.first[nibble] |= bit;
            if (groups[g].high0 >> nibble & 1) index.first[16 + nibble] |= bit;
            if (groups[g].low1 >> nibble & 1) index.second[nibble] |= bit;
            if (groups[g].high1 >> nibble & 1) index.second[16 + nibble] |= bit;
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
    BuildNibbleGroups(index);
    return index;
}

}  // namespace delvaro
