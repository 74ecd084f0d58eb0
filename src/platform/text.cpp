/*
 * Turns names, numbers and paths into text fit for display. Each function works from its arguments
 * alone, with no state kept between calls; only UpperCase changes its argument in place.
 */
#include "platform/text.h"

#include <string_view>

#include "platform/cp437.h"

namespace delvaro {

std::string PrintableText(const std::string& name) {
    static const char* hex = "0123456789abcdef";
    std::string shown;
    shown.reserve(name.size());
    auto escape = [&](unsigned char c) {
        switch (c) {
            case 0x1B: shown += "\\e"; return;
            case '\n': shown += "\\n"; return;
            case '\t': shown += "\\t"; return;
            case '\r': shown += "\\r"; return;
            default:
                shown += "\\x";
                shown += hex[c >> 4];
                shown += hex[c & 15];
        }
    };
    for (size_t i = 0; i < name.size();) {
        const Utf8Sequence sequence = DecodeUtf8(std::string_view(name).substr(i));
        const auto c = static_cast<unsigned char>(name[i]);
        const bool complete = sequence.status == Utf8Status::Complete;
        // A C1 control is valid UTF-8, so it needs a test of its own. Its bytes are escaped one by
        // one: U+009B, bytes C2 9B, comes out as \xc2\x9b.
        if (!complete || (sequence.codePoint >= 0x80 && sequence.codePoint < 0xA0)) {
            for (size_t k = 0; k < sequence.length; ++k) {
                escape(static_cast<unsigned char>(name[i + k]));
            }
        } else if (c < 0x20 || c == 0x7F) {
            escape(c);
        } else if (c == '\\') {
            shown += "\\\\";
        } else {
            shown.append(name, i, sequence.length);
        }
        i += sequence.length;
    }
    return shown;
}

std::string NumberText(int64_t value, int width) {
    std::string digits = std::to_string(value);
    if (static_cast<int>(digits.size()) < width) {
        digits.insert(0, static_cast<size_t>(width) - digits.size(), ' ');
    }
    return digits;
}

// The early returns avoid a division by zero and cap a count that overran its total. Truncation
// keeps 100 for finished work: 199 of 200 gives 99.
int PercentOf(uint64_t done, uint64_t total) {
    if (total == 0) return 0;
    if (done >= total) return 100;
    // Wide enough that done × 100 cannot overflow for any 64-bit size.
    __extension__ using Wide = unsigned __int128;
    return static_cast<int>(static_cast<Wide>(done) * 100 / total);
}

void UpperCase(std::string& text) {
    for (char& c : text) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
    }
}

std::string ShownPath(const std::string& path, size_t width) {
    // CP437 has one byte per character, so after the conversion size() counts characters. With
    // width 10, a path of 14 becomes three points and its last 7; width must be at least 3.
    std::string shown = Utf8ToCp437(path);
    if (shown.size() > width) shown = "..." + shown.substr(shown.size() - (width - 3));
    return shown;
}

}  // namespace delvaro
