#include "unpack/member_name.h"

#include <algorithm>
#include <array>
#include <string_view>

namespace delvaro {

namespace {

// The names Windows keeps for devices, with any extension: "nul.txt" opens the device too.
bool DeviceName(std::string_view name) {
    const std::string_view stem = name.substr(0, name.find('.'));
    static constexpr std::array<std::string_view, 4> devices = {"CON", "PRN", "AUX", "NUL"};
    for (const std::string_view device : devices) {
        if (SameLetters(stem, device)) return true;
    }
    if (stem.size() == 4 && stem[3] >= '1' && stem[3] <= '9' &&
        (SameLetters(stem.substr(0, 3), "COM") || SameLetters(stem.substr(0, 3), "LPT"))) {
        return true;
    }
    return false;
}

// The bytes kept of a name: controls (C0, DEL and the C1 ones as UTF-8 writes them) dropped,
// the characters other systems refuse in a name made underscores.
std::string Cleaned(std::string_view part) {
    std::string kept;
    for (size_t i = 0; i < part.size(); ++i) {
        const auto c = static_cast<unsigned char>(part[i]);
        if (c < 0x20 || c == 0x7F) continue;
        if (c == 0xC2 && i + 1 < part.size() && static_cast<unsigned char>(part[i + 1]) >= 0x80 &&
            static_cast<unsigned char>(part[i + 1]) <= 0x9F) {
            ++i;
            continue;
        }
        kept += std::string_view(":*?\"<>|").find(static_cast<char>(c)) != std::string_view::npos
                    ? '_'
                    : static_cast<char>(c);
    }
    // A leading dot hides the file or names a folder; a leading dash reads as an option.
    const size_t first = kept.find_first_not_of(".- ");
    kept.erase(0, std::min(first, kept.size()));
    // Trailing dots and blanks are dropped by Windows, so two names would be one there.
    const size_t last = kept.find_last_not_of(". ");
    kept.erase(last == std::string::npos ? 0 : last + 1);
    return kept;
}

// Cut to at most count bytes, not inside a UTF-8 sequence.
std::string CutTo(std::string text, size_t count) {
    if (text.size() <= count) return text;
    size_t end = count;
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
    text.resize(end);
    return text;
}

}  // namespace

std::optional<std::string> MemberFileName(const std::vector<WithinLink>& chain,
                                          const std::string& extension, int attempt) {
    for (auto link = chain.rbegin(); link != chain.rend(); ++link) {
        const std::string& member = link->member;
        // Writers of either system: both separators end a folder's part.
        const size_t slash = member.find_last_of("/\\");
        std::string name = Cleaned(slash == std::string::npos ? std::string_view(member)
                                                               : std::string_view(member).substr(slash + 1));
        if (name.empty()) continue;
        if (DeviceName(name)) name = "_" + name;
        // The find's extension, unless the member's name ends in it already ("fx.wav").
        std::string suffix = "." + extension;
        std::string stem = name;
        const size_t dot = name.rfind('.');
        if (dot != std::string::npos && dot > 0 &&
            SameLetters(std::string_view(name).substr(dot + 1), extension)) {
            stem = name.substr(0, dot);
            suffix = name.substr(dot);
        }
        if (attempt > 1) suffix = std::string("-").append(std::to_string(attempt)).append(suffix);
        if (suffix.size() >= MemberNameLimit) return {};
        stem = CutTo(stem, MemberNameLimit - suffix.size());
        if (stem.empty()) continue;
        return stem + suffix;
    }
    return {};
}

}  // namespace delvaro
