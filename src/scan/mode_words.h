// The words after the mask that choose a mode (X, !TEXT OFFSET, #BEGIN END), checked by one set
// of rules wherever they come from: the command line of either mode, the flags of a batch run,
// or the line typed on the usage screen.
#pragma once

#include <string>
#include <string_view>

namespace delvaro {

// The word after the mask selects a mode when it begins as a mode word does and names nothing
// on disk: a shell's expansion of *.DAT may well hold XMAS.DAT.
bool IsModeWord(const std::string& word);

// A number as the mode words take it: decimal, or hexadecimal after "$" (in either case), below
// 2^63.
bool IsNumberWord(std::string_view word);

// Empty when the two words are a well-formed mode (or word1 is no mode word), else the message
// that says what is wrong: a custom text of 1 to 255 characters and an offset that is a number;
// a copy's begin that is a number, and an end that is a number no smaller or END.
std::string ModeWordsError(std::string_view word1, std::string_view word2);

}  // namespace delvaro
