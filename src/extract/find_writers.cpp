#include "extract/find_writers.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "platform/cp437.h"
#include "platform/text.h"

namespace delvaro {

namespace {

void AppendJsonString(std::string& out, const std::string& text) {
    static const char* hex = "0123456789abcdef";
    out += '"';
    for (size_t i = 0; i < text.size();) {
        const Utf8Sequence sequence = DecodeUtf8(std::string_view(text).substr(i));
        if (sequence.status != Utf8Status::Complete) {
            // A name that is not UTF-8 cannot stand in JSON as it is.
            out += "\xEF\xBF\xBD";
            i += sequence.length;
            continue;
        }
        const size_t length = sequence.length;
        const auto c = static_cast<unsigned char>(text[i]);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20 || c == 0x7F) {
            out += "\\u00";
            out += hex[c >> 4];
            out += hex[c & 15];
        } else {
            out.append(text, i, length);
        }
        i += length;
    }
    out += '"';
}

void AppendField(std::string& out, const char* name, const std::string& value) {
    out += ", \"";
    out += name;
    out += "\": ";
    AppendJsonString(out, value);
}

std::string LeftAligned(std::string text, size_t width) {
    if (text.size() < width) text.append(width - text.size(), ' ');
    return text;
}

}  // namespace

std::string FindJson(const FindFacts& find) {
    std::string line = "{\"file\": ";
    AppendJsonString(line, find.file);
    line += ", \"offset\": " + std::to_string(find.offset);
    line += ", \"length\": " + std::to_string(find.length);
    AppendField(line, "format", find.format);
    AppendField(line, "ext", find.extension);
    AppendField(line, "detail", find.detail);
    if (find.verifyAsked) {
        line += ", \"verified\": ";
        line += !find.verified ? "null" : *find.verified ? "true" : "false";
        if (find.duration) {
            char seconds[32];
            std::snprintf(seconds, sizeof seconds, "%.3f", *find.duration);
            line += ", \"duration\": ";
            line += seconds;
        }
        if (!find.verifyReason.empty()) AppendField(line, "verify_reason", find.verifyReason);
    }
    AppendField(line, "confidence", std::string(ConfidenceName(find.confidence)));
    AppendField(line, "reason", find.reason);
    if (!find.saved.empty()) AppendField(line, "saved", find.saved);
    if (!find.existing.empty()) AppendField(line, "existing", find.existing);
    // A script must see which find was lost, not only a message it may never read.
    if (!find.error.empty()) AppendField(line, "error", find.error);
    line += "}";
    return line;
}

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
    std::string offset = NumberText(find.offset, 12);
    if (hexOffsets) {
        char hex[24];
        std::snprintf(hex, sizeof hex, "0x%llX", static_cast<unsigned long long>(find.offset));
        offset = std::string(12 - std::min<size_t>(12, std::strlen(hex)), ' ') + hex;
    }
    std::string line = offset + "  " + NumberText(find.length, 10) + "  " +
                       LeftAligned(std::string(ConfidenceName(find.confidence)), 6) + "  " +
                       LeftAligned(find.extension, 4) + "  " +
                       LeftAligned(PrintableText(find.format), 22) + "  " + PrintableText(find.file);
    if (!find.detail.empty()) line += "  " + PrintableText(find.detail);
    if (!find.reason.empty()) line += "  (" + PrintableText(find.reason) + ")";
    if (find.verifyAsked) {
        line += !find.verified ? "  [no decoder]" : *find.verified ? "  [verified]" : "  [not verified]";
    }
    if (!find.saved.empty()) line += "  -> " + PrintableText(find.saved);
    if (!find.existing.empty()) line += "  -> " + PrintableText(find.existing) + " (existing)";
    return line;
}

}  // namespace delvaro
