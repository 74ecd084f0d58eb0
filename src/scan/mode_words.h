// The words after the mask that choose a mode (X, !TEXT OFFSET, #BEGIN END), made into the mode by
// one set of rules wherever they come from: the command line of either mode, the flags of a batch
// run (said as these words), or the line typed on the usage screen.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "scan/scan_state.h"

namespace delvaro {

// The word after the mask selects a mode when it begins as a mode word does and names nothing
// on disk: a shell's expansion of *.DAT may well hold XMAS.DAT.
bool IsModeWord(const std::string& word);

// A number as the mode words take it: decimal, or hexadecimal after "$" (in either case), below
// 2^63.
std::optional<int64_t> ModeNumber(std::string_view word);

// The mode, or the message that says what is wrong with its words (then error is not empty).
struct ParsedMode {
    ScanMode mode;
    std::string error;
};
// X (any word that begins with X or x) is the extended search; !TEXT OFFSET a custom text of 1 to
// 255 characters and an offset that is a number (0 when missing); #BEGIN END a copy whose begin is
// a number and whose end is a number no smaller, or END in any case. A word1 that begins
// otherwise, or none, is the plain search.
ParsedMode ParseModeWords(std::string_view word1, std::string_view word2);

}  // namespace delvaro
