// The signatures of the ordinary scan, in the order they are tested (ascending by their first two
// bytes), and the index that the per-byte walk uses, built from the table at compile time.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string_view>

#include "detect/detectors.h"

namespace delvaro {

// How a row sets patternSize for the MOD detector.
enum class PatternRule : uint8_t {
    None,       // leaves it as it is
    Fixed,      // the row's own value
    TwoDigits,  // a number from 10 to 32 in the first two bytes, × 256
    OneDigit,   // a digit 1 to 9 in the first byte, × 256
};

struct Signature {
    std::array<uint8_t, 4> low{};   // byte k matches when low[k] <= byte <= high[k]
    std::array<uint8_t, 4> high{};
    uint8_t tested = 0;             // bytes the row looks at, 2 to 4
    PatternRule rule = PatternRule::None;
    uint32_t patternSize = 0;
    Detector detector = nullptr;    // nullptr until the format's detector exists
};

constexpr Signature Sig(std::string_view bytes, Detector detector, uint32_t patternSize = 0) {
    Signature s;
    for (size_t k = 0; k < bytes.size(); ++k) {
        s.low[k] = s.high[k] = static_cast<uint8_t>(bytes[k]);
    }
    s.tested = static_cast<uint8_t>(bytes.size());
    s.detector = detector;
    if (patternSize != 0) {
        s.rule = PatternRule::Fixed;
        s.patternSize = patternSize;
    }
    return s;
}

// The byte at k is not looked at.
constexpr Signature AnyAt(Signature s, int k) {
    s.low[static_cast<size_t>(k)] = 0x00;
    s.high[static_cast<size_t>(k)] = 0xFF;
    return s;
}

constexpr Signature ChannelTag(PatternRule rule) {
    Signature s = rule == PatternRule::TwoDigits ? Sig("10CH", DetectMod) : Sig("1CHN", DetectMod);
    s.high[0] = rule == PatternRule::TwoDigits ? '3' : '9';
    if (rule == PatternRule::TwoDigits) s.high[1] = '9';
    s.rule = rule;
    return s;
}

inline constexpr Signature SignatureTable[] = {
    AnyAt(Sig(std::string_view("\x0A\x05\x00\x08", 4), nullptr /* DetectPcx */), 2),
    Sig(".snd", nullptr /* DetectAu */),
    ChannelTag(PatternRule::TwoDigits),  // "10CH" to "32CH"
    ChannelTag(PatternRule::OneDigit),   // "1CHN" to "9CHN"
    Sig("2STM", DetectStm),              // the end of "BMOD2STM" at offset 20
    Sig("AMF", nullptr /* DetectAmf */),
    Sig("BM", nullptr /* DetectBmp */),
    Sig("CTMF", nullptr /* DetectCmf */),
    Sig("Crea", nullptr /* DetectVoc */),
    Sig("DDMF", nullptr /* DetectDmf */),
    Sig("DMDL", nullptr /* DetectMdl */),
    Sig("Exte", nullptr /* DetectXm */),
    Sig("Extr", nullptr /* DetectAms */),
    Sig("FAR\xFE", nullptr /* DetectFar */),
    Sig("FLT4", DetectMod, 1024),
    Sig("FLT8", DetectMod, 2048),
    Sig("FORM", nullptr /* DetectIff */),
    Sig("Funk", nullptr /* DetectFnk */),
    Sig("GDM\xFE", nullptr /* DetectGdm */),
    Sig("GIF8", nullptr /* DetectGif */),
    Sig("HMIM", nullptr /* DetectHmp */),
    Sig("JCH", nullptr /* DetectD00 */),
    Sig("JFIF", nullptr /* DetectJpeg */),
    Sig("LPF ", nullptr /* DetectLpf */),
    Sig("M!K!", DetectMod, 1024),
    Sig("M.K.", DetectMod, 1024),
    Sig("MAS_", nullptr /* DetectUlt */),
    Sig("MTM", nullptr /* DetectMtm */),
    Sig("MThd", nullptr /* DetectMidi */),
    Sig("MUS\x1A", nullptr /* DetectMus */),
    Sig(std::string_view("MXM\0", 4), nullptr /* DetectMxm */),
    Sig("OCTA", DetectMod, 2048),
    Sig("PACG", nullptr /* DetectPac */),
    Sig("PSM ", nullptr /* DetectPsm */),
    Sig("PTMF", nullptr /* DetectPtm */),
    Sig("RAD", nullptr /* DetectRad */),
    Sig("RIFF", nullptr /* DetectRiff */),
    Sig("RIX3", nullptr /* DetectColorix */),
    Sig("SAdT", nullptr /* DetectSadt */),
    Sig("SCRM", nullptr /* DetectS3m */),
    Sig("UN0", nullptr /* DetectUni */),
    Sig("dlz", nullptr /* DetectDiet */),
    Sig("ePro", DetectStm),  // the end of "SWavePro"
    Sig("eam!", DetectStm),  // the end of "!Scream!"
    Sig("mdat", nullptr /* DetectQuickTime */),
};

inline constexpr size_t SignatureCount = std::size(SignatureTable);

constexpr bool PairMatches(const Signature& s, uint8_t b0, uint8_t b1) {
    if (b0 < s.low[0] || b0 > s.high[0] || b1 < s.low[1] || b1 > s.high[1]) return false;
    // "33CH" and above name no channel count.
    return s.rule != PatternRule::TwoDigits || 10 * (b0 - '0') + (b1 - '0') <= 32;
}

// For every value of the first two bytes: whether any row begins so, and the rows that do, in
// table order (at most two share a beginning).
struct SignatureIndex {
    static constexpr uint8_t None = 0xFF;
    std::array<uint64_t, 65536 / 64> pairBits{};
    std::array<std::array<uint8_t, 2>, 65536> rows{};
};

constexpr bool IsSorted(std::span<const Signature> table) {
    for (size_t r = 1; r < table.size(); ++r) {
        const auto key = [](const Signature& s) { return s.low[0] << 8 | s.low[1]; };
        if (key(table[r]) < key(table[r - 1])) return false;
    }
    return true;
}
static_assert(IsSorted(SignatureTable), "rows are tested in ascending order of their first bytes");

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
    return index;
}

}  // namespace delvaro
