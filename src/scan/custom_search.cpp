#include "scan/custom_search.h"

#include <cstring>
#include <string>

#include "platform/text.h"

namespace delvaro {

int64_t ParseNumberText(std::string_view text) {
    // Unsigned arithmetic: a value too large for 64 bits wraps instead of overflowing.
    uint64_t value = 0;
    if (!text.empty() && text.front() == '$') {
        for (const char c : text.substr(1)) {
            uint64_t digit = 0;
            if (c >= '0' && c <= '9') digit = static_cast<uint64_t>(c - '0');
            if (c >= 'A' && c <= 'F') digit = static_cast<uint64_t>(c - 'A' + 10);
            value = value * 16 + digit;
        }
    } else {
        // Characters below "0" count negative, as their codes give them.
        for (const char c : text) {
            value = value * 10 + static_cast<uint64_t>(static_cast<int64_t>(static_cast<uint8_t>(c)) - '0');
        }
    }
    return static_cast<int64_t>(value);
}

std::optional<Find> CustomFind(std::string_view optionText1, std::string_view optionText2,
                               int64_t textOffset, int64_t fileSize) {
    const std::string_view text = optionText1.substr(optionText1.empty() ? 0 : 1);
    // Hexadecimal digits count in either case, as the command line's flag takes them.
    std::string offsetText(optionText2);
    UpperCase(offsetText);
    const int64_t offset = ParseNumberText(offsetText);
    // textOffset - offset, formed so that it cannot wrap: a start outside the file is no find.
    if (offset > 0 ? textOffset < offset : textOffset - fileSize >= offset) return {};
    const int64_t start = textOffset - offset;
    if (start < 0 || start >= fileSize) return {};
    return Find{start, fileSize - start, FormatId::Custom, "", std::string(text)};
}

void ReportCustomFind(const ScanState& scan, int64_t textOffset) {
    const std::optional<Find> find = CustomFind(scan.settings.optionText1, scan.settings.optionText2,
                                                textOffset, scan.view.Size());
    if (find) scan.sink.Offer(*find, textOffset > 0 ? textOffset - 1 : 0, scan.file);
}

void CustomSearch(const ScanState& scan) {
    const std::string_view text = std::string_view(scan.settings.optionText1).substr(1);
    const int64_t n = static_cast<int64_t>(text.size());
    const uint32_t length = scan.chunkLength;
    const int64_t available = int64_t{length} + scan.lookaheadLength;
    const int64_t chunkStart = scan.ChunkStart();
    const uint8_t* chunk = scan.chunk;
    std::string beyond;
    for (uint32_t t = 0; t < length; ++t) {
        bool found = false;
        if (t + n <= available) {
            found = n == 0 || (chunk[t] == static_cast<uint8_t>(text[0]) &&
                               std::memcmp(chunk + t, text.data(), text.size()) == 0);
        } else if (n > 0 && chunk[t] == static_cast<uint8_t>(text[0])) {
            // A text longer than the bytes held: the rest comes from the file.
            beyond.resize(text.size());
            found = scan.view.ReadBytes(chunkStart + t, beyond.data(), n) && beyond == text;
        }
        if (found && !scan.view.Stopped()) ReportCustomFind(scan, chunkStart + t);
    }
}

std::optional<Find> PartialCopyRange(std::string_view optionText1, std::string_view optionText2,
                                     int64_t fileSize) {
    std::string first(optionText1);
    std::string second(optionText2);
    UpperCase(first);
    UpperCase(second);
    const int64_t begin = ParseNumberText(std::string_view(first).substr(first.empty() ? 0 : 1));
    int64_t end = 0;
    if (second.starts_with("$")) {
        end = ParseNumberText(second);
    } else if (second.starts_with("END")) {
        end = fileSize;
    } else if (second.starts_with("E")) {
        end = 0;
    } else {
        end = ParseNumberText(second);
    }
    if (begin < 0 || begin >= fileSize || end < begin) return {};
    return Find{begin, end - begin, FormatId::PartialCopy};
}

void PartialCopy(const ScanSettings& settings, const ScannedFile& file, FindSink& sink) {
    const std::optional<Find> range =
        PartialCopyRange(settings.optionText1, settings.optionText2, file.size);
    if (range) sink.Copy(*range, file);
}

}  // namespace delvaro
