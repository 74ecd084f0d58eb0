/*
 * Builds the list of kinds that the benchmark runs: one per row of the two signature tables, then
 * those of the three families. Each kind holds a function, so its bytes are made only when a size
 * is asked for.
 */
#include "hostile_files.h"

#include <random>

#include "scan/signature_table.h"

namespace delvaro::bench {

// The unit must not be empty, or the loop would not end. Only whole units are added: 64 bytes
// repeated to 100 give 128.
std::string Repeat(const std::string& unit, size_t size) {
    std::string bytes;
    bytes.reserve(size + unit.size());
    while (bytes.size() < size) bytes += unit;
    return bytes;
}

namespace {

// The row's lowest matching bytes every 16 bytes, random filler between: every candidate calls
// the detector, which reads whatever header the filler gives it.
HostileKind GenericKind(const Signature& row, size_t number, const char* table, bool extended) {
    std::string tag;
    for (size_t k = 0; k < row.tested; ++k) tag += static_cast<char>(row.low[k]);
    std::string shown;
    // The name becomes part of a seed's file name, so a slash must not stay in it.
    for (const char c : tag) shown += (c >= 0x21 && c < 0x7F && c != '/') ? c : '.';
    return HostileKind{std::string(table) + "-row-" + std::to_string(number) + "-" + shown,
                       extended ? "X" : "",
                       [tag](size_t size) {
                           // The fixed seed gives the same filler on every call.
                           std::mt19937 random(7);
                           std::string bytes(size, '\0');
                           for (char& c : bytes) c = static_cast<char>(random());
                           // The bound keeps the file at its size: a 4-byte tag fits 20 bytes at 0
                           // and 16, but 19 only at 0.
                           for (size_t at = 0; at + tag.size() <= size; at += 16) {
                               bytes.replace(at, tag.size(), tag);
                           }
                           return bytes;
                       }};
}

}  // namespace

std::vector<HostileKind> AllHostileKinds() {
    std::vector<HostileKind> kinds;
    for (size_t r = 0; r < SignatureCount; ++r) {
        kinds.push_back(GenericKind(SignatureTable[r], r + 1, "main", false));
    }
    for (size_t r = 0; r < std::size(ExtendedSignatureTable); ++r) {
        kinds.push_back(GenericKind(ExtendedSignatureTable[r], r + 1, "extended", true));
    }
    for (auto family : {HostileMediaKinds, HostileModuleKinds, HostileSynthKinds}) {
        for (HostileKind& kind : family()) kinds.push_back(std::move(kind));
    }
    return kinds;
}

}  // namespace delvaro::bench
