// Code page 437, the character set of the screen, and its place in Unicode.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace delvaro {

// The Unicode code point of the glyph of a CP437 code. 0 maps to the blank.
char32_t Cp437ToUnicode(uint8_t code);
// The CP437 code of a Unicode code point, or 0 where CP437 has no such character.
uint8_t UnicodeToCp437(char32_t codePoint);
// A UTF-8 text (a file name) as CP437 bytes; what CP437 lacks, and broken UTF-8, becomes "?".
std::string Utf8ToCp437(std::string_view utf8);
// CP437 bytes as UTF-8, each code its glyph; 0 becomes a blank.
std::string Cp437ToUtf8(std::string_view cp437);

// Appends the code point in UTF-8.
void AppendUtf8(std::string& out, char32_t codePoint);

enum class Utf8Status { Complete, Incomplete, Broken };
struct Utf8Sequence {
    Utf8Status status;
    size_t length;         // bytes of the sequence, or of its valid part; at least 1
    char32_t codePoint;    // for Complete
};
// The UTF-8 sequence at the start of a text that is not empty: Complete; Incomplete when the text
// ends inside it; Broken (overlong forms and surrogates included), its length then the lead byte
// and the continuation bytes that were still valid, so that the next character starts afresh.
Utf8Sequence DecodeUtf8(std::string_view text);

}  // namespace delvaro
