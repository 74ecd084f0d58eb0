// One detector on a byte string, called as a search would call it. The input: a byte choosing the
// detector, four bytes (little-endian) giving the position, then the file. A choice past the list
// takes the detector of the first signature in the file, and a position past the file's end the
// first place where one of the chosen detector's signatures stands, so that a real file with five
// bytes in front of it is a seed that reaches deep into its detector.
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "detect/detectors.h"
#include "fuzz_support.h"
#include "scan/signature_table.h"

using delvaro::fuzz::Require;

namespace {

// Every detector that a search calls, each once, in the order of the tables: the choice byte
// indexes this list, which follows the tables by itself.
struct DetectorList {
    std::array<delvaro::Detector, std::size(delvaro::SignatureTable) +
                                      std::size(delvaro::ExtendedSignatureTable)>
        detectors{};
    size_t count = 0;
};

constexpr DetectorList ListDetectors() {
    DetectorList list;
    const auto add = [&list](std::span<const delvaro::Signature> table) {
        for (const delvaro::Signature& s : table) {
            bool listed = false;
            for (size_t i = 0; i < list.count; ++i) listed = listed || list.detectors[i] == s.detector;
            if (!listed) list.detectors[list.count++] = s.detector;
        }
    };
    add(delvaro::SignatureTable);
    add(delvaro::ExtendedSignatureTable);
    return list;
}

constexpr DetectorList Detectors = ListDetectors();

bool RowMatches(const delvaro::Signature& s, std::string_view file, size_t p) {
    if (p + s.tested > file.size()) return false;
    for (size_t k = 0; k < s.tested; ++k) {
        const auto b = static_cast<uint8_t>(file[p + k]);
        if (b < s.low[k] || b > s.high[k]) return false;
    }
    return true;
}

struct Signed {
    delvaro::Detector detector = nullptr;
    size_t position = 0;
};

// The first position where a row of either table matches (for the given detector only, unless it
// is null).
std::optional<Signed> FirstSignature(std::string_view file, delvaro::Detector wanted) {
    const std::span<const delvaro::Signature> tables[] = {delvaro::SignatureTable,
                                                          delvaro::ExtendedSignatureTable};
    // The first bytes that begin any row: nearly every position is turned away by them alone.
    static const std::array<bool, 256> begins = [&] {
        std::array<bool, 256> any{};
        for (const auto table : tables) {
            for (const delvaro::Signature& s : table) {
                for (int b = s.low[0]; b <= s.high[0]; ++b) any[static_cast<size_t>(b)] = true;
            }
        }
        return any;
    }();
    for (size_t p = 0; p < file.size(); ++p) {
        if (!begins[static_cast<uint8_t>(file[p])]) continue;
        for (const auto table : tables) {
            for (const delvaro::Signature& s : table) {
                if ((wanted == nullptr || s.detector == wanted) && RowMatches(s, file, p)) {
                    return Signed{s.detector, p};
                }
            }
        }
    }
    return {};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 5) return 0;
    const std::string_view file(reinterpret_cast<const char*>(data) + 5, size - 5);
    const uint32_t hint = uint32_t{data[1]} | uint32_t{data[2]} << 8 | uint32_t{data[3]} << 16 |
                          uint32_t{data[4]} << 24;

    delvaro::Detector detector = nullptr;
    size_t position = hint;
    if (data[0] < Detectors.count) {
        detector = Detectors.detectors[data[0]];
    } else if (const std::optional<Signed> first = FirstSignature(file, nullptr)) {
        detector = first->detector;
        if (position >= file.size()) position = first->position;
    } else {
        return 0;
    }
    if (position >= file.size()) {
        const std::optional<Signed> first = FirstSignature(file, detector);
        position = first ? first->position : 0;
    }

    const delvaro::FileView view = delvaro::FileView::Over(file);
    // As a search gives them: the bytes at the position, zero where the file has none.
    delvaro::Match match{static_cast<int64_t>(position), {}, view};
    for (size_t k = 0; k < 4 && position + k < file.size(); ++k) {
        match.bytes[k] = static_cast<uint8_t>(file[position + k]);
    }
    if (const std::optional<delvaro::Find> find = detector(match)) {
        const auto fileSize = static_cast<int64_t>(file.size());
        Require(find->start >= 0 && find->length > 0 && find->length <= fileSize - find->start,
                "a find's range lies outside the file");
        Require(!find->Label().empty() && !find->Extension().empty(), "a find without a label or type");
    }
    return 0;
}
