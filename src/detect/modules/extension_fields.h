// The extension blocks a later editor appends to its IT and XM modules: instrument fields
// ("XTPM", each a code, a 16-bit size and size bytes for every instrument), then song fields
// ("STPM", size bytes each). They have no count; an unknown code ends them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "detect/detector_support.h"
#include "detect/modules/chain_memo.h"

namespace delvaro {

// The extension blocks' codes, as written and byte-reversed (the editors store most of them
// reversed). Only these are taken, so that text right after an embedded module stays outside it.
constexpr std::string_view InstrumentCodes[] = {
    "VE..", "PE..", "PiE.", "NM[.", "n[..", "dF..", "FM..", "FO..", "GV..", "P...", "R...",
    "VP[.", "PP[.", "PiP[", "VV[.", "PV[.", "PiV[", "VLS.", "VLE.", "VSB.", "VSE.", "PLS.",
    "PLE.", "PSB.", "PSE.", "PiLS", "PiLE", "PiSB", "PiSE", "MiP.", "MC..", "MP..", "MB..",
    "VS..", "PS..", "CS..", "RS..", "PTTL", "PVEH", "PVOH", "NNA.", "DCT.", "DNA.", "PPS.",
    "PPC.", "VR..", "VFLG", "PFLG", "AFLG", "VERN", "PERN", "AERN",
};
constexpr std::string_view SongCodes[] = {
    "DT..", "DTFR", "RPB.", "RPM.", "C...", "TM..", "PMM.", "CWV.", "LSWV", "SPA.", "VSTV",
    "DGV.", "RP..", "RSMP", "MIMA", "CCOL", "CUES", "SWNG", "AUTH", "ChnS", "MSF.",
};

template <size_t N>
inline bool Known(const std::string_view (&codes)[N], const char (&code)[4]) {
    const std::string_view stored(code, 4);
    const char reversed[4] = {code[3], code[2], code[1], code[0]};
    for (const std::string_view known : codes) {
        if (known == stored || known == std::string_view(reversed, 4)) return true;
    }
    return false;
}

// The end of the extension fields from `at` on: fields of a known code, a 16-bit size and size
// times unit bytes, until a code that is not known. A walk over the same fields with the same
// unit ends alike, so it is recorded under the unit.
template <size_t N>
inline int64_t FieldsEnd(const FileView& file, const ChainMemo& memo, const std::string_view (&codes)[N],
                  int64_t at, int64_t unit) {
    EndingWalk walk(memo);
    const int state = static_cast<int>(unit);
    for (;;) {
        if (const std::optional<int64_t> known = walk.Meet(at, state)) return *known;
        char code[4];
        le16 size;
        if (!file.Read(at, code) || !Known(codes, code) || !file.Read(at + 4, size)) {
            return walk.Finish(at);
        }
        at += 6 + int64_t{size} * unit;
    }
}

// Where the extension blocks from `at` on end: the instrument fields' block, then the song
// fields', each taken where it lies whole in the file; `at` itself where neither begins there.
inline int64_t ExtensionBlocksEnd(const FileView& file, const ChainMemo& instrumentFields,
                                  const ChainMemo& songFields, int64_t at, int64_t instruments) {
    char code[4];
    const auto blockAt = [&](std::string_view id) {
        return file.Read(at, code) && std::string_view(code, 4) == id;
    };
    if (blockAt("XTPM")) {
        const int64_t end = FieldsEnd(file, instrumentFields, InstrumentCodes, at + 4, instruments);
        if (EndsInside(file, at, end - at)) at = end;
    }
    if (blockAt("STPM")) {
        const int64_t end = FieldsEnd(file, songFields, SongCodes, at + 4, 1);
        if (EndsInside(file, at, end - at)) at = end;
    }
    return at;
}

}  // namespace delvaro
