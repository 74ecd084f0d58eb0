/*
 * Turns confidence levels into words and back, reads header fields at offsets from an embedded
 * file's start, and builds detail texts. The field readers go through Fetch, which zeroes the
 * output on failure and clears a flag that is not set again, so a caller can read several fields
 * and check Complete once.
 */
#include "detect/detector_support.h"

#include <cstring>
#include <initializer_list>
#include <limits>

namespace delvaro {

std::string_view ConfidenceName(Confidence confidence) {
    switch (confidence) {
        case Confidence::Low: return "low";
        case Confidence::Medium: return "medium";
        case Confidence::High: return "high";
    }
    // Only a value outside the three enumerators gets here.
    return "high";
}

std::optional<Confidence> ParseConfidence(std::string_view word) {
    for (const Confidence c : {Confidence::Low, Confidence::Medium, Confidence::High}) {
        const std::string_view name = ConfidenceName(c);
        if (word.size() != name.size()) continue;
        bool same = true;
        for (size_t i = 0; i < word.size() && same; ++i) {
            // Folds ASCII capitals only: 'H' (72) becomes 'h' (104). The names are already lower
            // case.
            const char w = word[i] >= 'A' && word[i] <= 'Z' ? static_cast<char>(word[i] + 32) : word[i];
            same = w == name[i];
        }
        if (same) return c;
    }
    return {};
}

bool HeaderReader::Fetch(int64_t offset, int64_t count, void* out) {
    // start + offset may not wrap: such a position lies outside any file.
    const bool representable = offset >= 0 ? start_ <= std::numeric_limits<int64_t>::max() - offset
                                           : start_ >= std::numeric_limits<int64_t>::min() - offset;
    const bool whole = representable && file_.ReadBytes(start_ + offset, out, count);
    if (!whole) {
        complete_ = false;
        // The numeric readers pass uninitialised fields, so this is what makes a failed read give
        // 0.
        std::memset(out, 0, static_cast<size_t>(count));
    }
    return whole;
}

uint8_t HeaderReader::U8(int64_t offset) {
    uint8_t b[1];
    Fetch(offset, 1, b);
    return b[0];
}

uint16_t HeaderReader::LE16(int64_t offset) {
    le16 v;
    Fetch(offset, 2, &v);
    return v;
}

uint16_t HeaderReader::BE16(int64_t offset) {
    be16 v;
    Fetch(offset, 2, &v);
    return v;
}

uint32_t HeaderReader::LE32(int64_t offset) {
    le32 v;
    Fetch(offset, 4, &v);
    return v;
}

uint32_t HeaderReader::BE32(int64_t offset) {
    be32 v;
    Fetch(offset, 4, &v);
    return v;
}

// A count of zero or less gives an empty string and leaves Complete as it was. A failed Fetch
// gives count zero bytes, but a count above the file's size gives an empty string.
std::string HeaderReader::Bytes(int64_t offset, int64_t count) {
    if (count <= 0) return {};
    if (count > file_.Size()) {  // cannot be whole, and no hostile count sizes the string
        complete_ = false;
        return {};
    }
    std::string bytes(static_cast<size_t>(count), '\0');
    Fetch(offset, count, bytes.data());
    return bytes;
}

std::string Title(std::string_view bytes) { return "Title: " + std::string(bytes); }

std::string Resolution(int64_t width, int64_t height) {
    return "Resolution: " + std::to_string(width) + " x " + std::to_string(height);
}

}  // namespace delvaro
