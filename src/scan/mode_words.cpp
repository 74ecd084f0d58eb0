/*
 * Turns one or two command words into a scan mode, or into a message saying why they can't be one.
 * The first character of the first word picks the branch, and the second word is read as that
 * branch needs it. Numbers in both go through ModeNumber. Apart from the disk lookup in
 * IsModeWord, results depend on the words alone.
 */
#include "scan/mode_words.h"

#include <filesystem>
#include <system_error>
#include <utility>

#include "platform/number_text.h"

namespace delvaro {

namespace {

bool IsEndWord(std::string_view word) {
    return word.size() == 3 && (word[0] == 'E' || word[0] == 'e') &&
           (word[1] == 'N' || word[1] == 'n') && (word[2] == 'D' || word[2] == 'd');
}

// The message travels with a default mode, so settings already made in a half-parsed mode never
// reach the caller.
ParsedMode Refused(std::string message) { return ParsedMode{{}, std::move(message)}; }

}  // namespace

bool IsModeWord(const std::string& word) {
    if (word.empty()) return false;
    const char c = word.front();
    if (c != 'X' && c != 'x' && c != '!' && c != '#') return false;
    std::error_code error;
    // The overload with an error code doesn't throw; a lookup that fails yields false, so the word
    // then counts as a mode word.
    return !std::filesystem::exists(word, error);
}

std::optional<int64_t> ModeNumber(std::string_view word) {
    if (!word.empty() && word.front() == '$') return DigitsValue(word.substr(1), 16);
    return DigitsValue(word, 10);
}

ParsedMode ParseModeWords(std::string_view word1, std::string_view word2) {
    ParsedMode parsed;
    ScanMode& mode = parsed.mode;
    // An empty first word gives '\0', which matches no branch below and leaves the mode at its
    // default.
    const char lead = word1.empty() ? '\0' : word1.front();
    const std::string second(word2);
    if (lead == 'X' || lead == 'x') {
        mode.kind = ScanMode::Extended;
    } else if (lead == '!') {
        const std::string_view text = word1.substr(1);
        if (text.empty() || text.size() > 255) {
            return Refused("the custom search needs a text of 1 to 255 characters after the !");
        }
        const std::optional<int64_t> offset = word2.empty() ? 0 : ModeNumber(word2);
        if (!offset) {
            return Refused("the custom search's offset " + second +
                           " is no number (decimal, or hexadecimal after $, below 2^63)");
        }
        mode.kind = ScanMode::Custom;
        mode.customText = text;
        mode.customOffset = *offset;
    } else if (lead == '#') {
        const std::optional<int64_t> begin = ModeNumber(word1.substr(1));
        if (!begin) {
            return Refused("the partial copy's begin " + std::string(word1.substr(1)) +
                           " is no number (decimal, or hexadecimal after $, below 2^63)");
        }
        mode.kind = ScanMode::PartialCopy;
        mode.copyBegin = *begin;
        mode.copyToEnd = IsEndWord(word2);
        // END must be recognised before the number check, which would refuse it; copyEnd keeps its
        // default here.
        if (mode.copyToEnd) return parsed;
        const std::optional<int64_t> end = ModeNumber(word2);
        if (!end) {
            return Refused("the partial copy's end " +
                           (second.empty() ? std::string("is missing") : second + " is no number") +
                           ": give a number (decimal, or hexadecimal after $, below 2^63) or END");
        }
        // Equal positions pass: "#$10 16" is accepted with 16 for both, "#$10 15" is refused.
        if (*end < *begin) return Refused("the partial copy's end " + second + " lies before its begin");
        mode.copyEnd = *end;
    }
    return parsed;
}

}  // namespace delvaro
