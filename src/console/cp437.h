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

}  // namespace delvaro
