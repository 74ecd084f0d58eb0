/*
 * Renders finds for scripts and for people. A JSON line goes through FindRow, which settles which
 * fields exist and in what order; FindJson then writes each value by its variant type. FindText
 * reads the find's facts directly and pads them into columns. Strings bound for JSON pass through
 * AppendJsonString, which repairs their UTF-8 before escaping. Nothing here keeps state between
 * calls: the functions build strings or rows, and the caller puts them out.
 */
#include "extract/find_writers.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <type_traits>
#include <utility>

#include "platform/cp437.h"
#include "platform/text.h"
#include "unpack/inner_scan.h"

namespace delvaro {

namespace {

// The seconds of a duration as the JSON line writes them.
std::string SecondsText(double seconds) {
    char text[32];
    std::snprintf(text, sizeof text, "%.3f", seconds);
    return text;
}

void AppendJsonString(std::string& out, const std::string& text) {
    static const char* hex = "0123456789abcdef";
    out += '"';
    // In UTF-8 the bytes that need escaping stand only for themselves.
    for (const char byte : ValidUtf8(text)) {
        // As a signed char, a byte of 0x80 or more would be negative and pass for a control
        // character below; 0xC3 must count as 195 and go out unchanged.
        const auto c = static_cast<unsigned char>(byte);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += byte;
        } else if (c < 0x20 || c == 0x7F) {
            // Two zeros can stand fixed because c is at most 0x7F here: 0x1B gives 001b.
            out += "\\u00";
            out += hex[c >> 4];
            out += hex[c & 15];
        } else {
            out += byte;
        }
    }
    out += '"';
}

// Begins with a comma, so the object must already hold a field; the name goes out unescaped.
void AppendField(std::string& out, const char* name, const std::string& value) {
    out += ", \"";
    out += name;
    out += "\": ";
    AppendJsonString(out, value);
}

// Decimal, or 0x and hexadecimal digits.
std::string OffsetText(int64_t offset, bool hex) {
    if (!hex) return NumberText(offset, 0);
    char text[24];
    // The cast shows a negative offset as two's complement: -1 takes 18 characters and the
    // terminating zero, within the 24.
    std::snprintf(text, sizeof text, "0x%llX", static_cast<unsigned long long>(offset));
    return text;
}

// The verdict as the text line and the full screen say it.
std::string VerdictText(const FindFacts& find) {
    // A missing verdict is handled first, since the next test reads the optional's value.
    if (!find.verified) return find.verifyReason.empty() ? "no decoder" : find.verifyReason;
    if (!*find.verified) return "not verified";
    return find.verifyStrict ? "verified" : "verified by a lenient decoder";
}

std::string LeftAligned(std::string text, size_t width) {
    // Width counts bytes, and longer text stays whole, pushing later columns right instead of
    // losing its end.
    if (text.size() < width) text.append(width - text.size(), ' ');
    return text;
}

}  // namespace

std::string ValidUtf8(const std::string& text) {
    std::string valid;
    valid.reserve(text.size());
    for (size_t i = 0; i < text.size();) {
        const Utf8Sequence sequence = DecodeUtf8(std::string_view(text).substr(i));
        if (sequence.status == Utf8Status::Complete) {
            valid.append(text, i, sequence.length);
        } else {
            valid += "\xEF\xBF\xBD";
        }
        // A bad sequence is skipped by its reported length, which must be at least 1 or the loop
        // would stand still.
        i += sequence.length;
    }
    return valid;
}

std::vector<RowField> FindRow(const FindFacts& find) {
    std::vector<RowField> row;
    row.reserve(15);
    const auto add = [&](const char* key, RowValue value) { row.push_back({key, std::move(value)}); };
    add("file", find.file);
    add("offset", find.offset);
    add("length", find.length);
    add("format", find.format);
    add("ext", find.extension);
    add("detail", find.detail);
    if (find.verifyAsked) {
        // Both branches are made a RowValue so that they share a type; null (no verdict) stays
        // distinct from false (the decoder said no).
        add("verified", find.verified ? RowValue(*find.verified) : RowValue(nullptr));
        // Tests whether there is a verdict, not what it is: a failed verification carries the
        // field too.
        if (find.verified) add("verify_strict", find.verifyStrict);
        if (find.duration) add("duration", *find.duration);
        if (!find.verifyReason.empty()) add("verify_reason", find.verifyReason);
    }
    add("confidence", std::string(ConfidenceName(find.confidence)));
    add("reason", find.reason);
    if (!find.saved.empty()) add("saved", find.saved);
    if (!find.existing.empty()) add("existing", find.existing);
    // A script must see which find was lost, not only a message it may never read.
    if (!find.error.empty()) add("error", find.error);
    if (find.inside) add("inside", *find.inside);
    return row;
}

std::string FindJson(const FindFacts& find) {
    std::string line = "{";
    for (const RowField& field : FindRow(find)) {
        // Before the first field the line holds just the brace, so a length of 1 means no comma.
        if (line.size() > 1) line += ", ";
        AppendJsonString(line, field.key);
        line += ": ";
        std::visit(
            [&](const auto& value) {
                using Value = std::decay_t<decltype(value)>;
                if constexpr (std::is_same_v<Value, std::nullptr_t>) {
                    line += "null";
                } else if constexpr (std::is_same_v<Value, bool>) {
                    line += value ? "true" : "false";
                } else if constexpr (std::is_same_v<Value, int64_t>) {
                    line += std::to_string(value);
                } else if constexpr (std::is_same_v<Value, double>) {
                    line += SecondsText(value);
                } else {
                    AppendJsonString(line, value);
                }
            },
            field.value);
    }
    // RowValue has no list type, so the chain is added here, and a caller of FindRow does not get
    // it from the row.
    if (!find.within.empty()) {
        line += ", \"within\": [";
        for (size_t i = 0; i < find.within.size(); ++i) {
            const WithinLink& link = find.within[i];
            line += i == 0 ? "{\"offset\": " : ", {\"offset\": ";
            line += std::to_string(link.offset);
            AppendField(line, "format", CompressedName(link.format));
            if (!link.member.empty()) AppendField(line, "member", link.member);
            line += "}";
        }
        line += "]";
    }
    line += "}";
    return line;
}

// Each argument becomes its own array element, so one that contains spaces can still be told from
// two.
std::string RunHeaderJson(const std::string& version, const std::vector<std::string>& commandLine,
                          const std::string& started) {
    std::string line = "{\"version\": ";
    AppendJsonString(line, version);
    line += ", \"command\": [";
    for (size_t i = 0; i < commandLine.size(); ++i) {
        if (i > 0) line += ", ";
        AppendJsonString(line, commandLine[i]);
    }
    line += "]";
    AppendField(line, "started", started);
    line += "}";
    return line;
}

std::string FindText(const FindFacts& find, bool hexOffsets) {
    std::string offset = OffsetText(find.offset, hexOffsets);
    // Taking the smaller of 12 and the size keeps the unsigned subtraction from wrapping. 0x1F4
    // has 5 characters and gets 7 spaces; an offset longer than 12 gets none.
    offset.insert(0, 12 - std::min<size_t>(12, offset.size()), ' ');
    std::string line = offset + "  " + NumberText(find.length, 10) + "  " +
                       LeftAligned(std::string(ConfidenceName(find.confidence)), 6) + "  " +
                       LeftAligned(find.extension, 4) + "  " +
                       LeftAligned(PrintableText(find.format), 22) + "  " + PrintableText(find.file);
    if (!find.detail.empty()) line += "  " + PrintableText(find.detail);
    if (!find.reason.empty()) line += "  (" + PrintableText(find.reason) + ")";
    if (find.inside) line += "  [inside " + OffsetText(*find.inside, hexOffsets) + "]";
    if (!find.within.empty()) line += "  [" + PrintableText(ChainText(find.within)) + "]";
    if (find.verifyAsked) {
        line += "  [" + VerdictText(find) + "]";
    }
    // A find's error has no place in this line; the row carries it.
    if (!find.saved.empty()) line += "  -> " + PrintableText(find.saved);
    if (!find.existing.empty()) line += "  -> " + PrintableText(find.existing) + " (existing)";
    return line;
}

}  // namespace delvaro
