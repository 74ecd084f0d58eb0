/*
 * Recognises a mode word and checks it together with the word after it. One parser reads offset,
 * begin and end, so all three accept the same numbers. Bad words come back as message text, and no
 * state is kept between calls.
 */
#include "scan/mode_words.h"

#include <cstdint>
#include <filesystem>
#include <limits>
#include <optional>
#include <system_error>

namespace delvaro {

namespace {

// Takes digits only: $1F gives 1 * 16 + 15 = 31, while a sign, a blank or a lone $ gives no value.
std::optional<int64_t> NumberValue(std::string_view word) {
    const bool hex = !word.empty() && word.front() == '$';
    const std::string_view digits = hex ? word.substr(1) : word;
    if (digits.empty()) return {};
    const int base = hex ? 16 : 10;
    constexpr int64_t Max = std::numeric_limits<int64_t>::max();
    int64_t value = 0;
    for (const char c : digits) {
        int digit;
        if (c >= '0' && c <= '9') {
            digit = c - '0';
        } else if (hex && c >= 'A' && c <= 'F') {
            digit = c - 'A' + 10;
        } else if (hex && c >= 'a' && c <= 'f') {
            digit = c - 'a' + 10;
        } else {
            return {};
        }
        // Tested before the multiplication, because signed overflow is undefined. After
        // 922337203685477580 a decimal 7 still fits, but an 8 is refused.
        if (value > (Max - digit) / base) return {};
        value = value * base + digit;
    }
    return value;
}

bool IsEndWord(std::string_view word) {
    return word.size() == 3 && (word[0] == 'E' || word[0] == 'e') &&
           (word[1] == 'N' || word[1] == 'n') && (word[2] == 'D' || word[2] == 'd');
}

}  // namespace

bool IsModeWord(const std::string& word) {
    if (word.empty()) return false;
    const char c = word.front();
    if (c != 'X' && c != 'x' && c != '!' && c != '#') return false;
    std::error_code error;
    // With the error code a failed lookup does not throw but counts as not existing, so the word
    // is then taken as a mode word.
    return !std::filesystem::exists(word, error);
}

bool IsNumberWord(std::string_view word) { return NumberValue(word).has_value(); }

std::string ModeWordsError(std::string_view word1, std::string_view word2) {
    if (word1.empty()) return "";
    const std::string second(word2);
    if (word1.front() == '!') {
        const std::string_view text = word1.substr(1);
        if (text.empty() || text.size() > 255) {
            return "the custom search needs a text of 1 to 255 characters after the !";
        }
        // An empty second word passes: the offset may be left out.
        if (!word2.empty() && !IsNumberWord(word2)) {
            return "the custom search's offset " + second +
                   " is no number (decimal, or hexadecimal after $, below 2^63)";
        }
        return "";
    }
    if (word1.front() == '#') {
        const std::optional<int64_t> begin = NumberValue(word1.substr(1));
        if (!begin) {
            return "the partial copy's begin " + std::string(word1.substr(1)) +
                   " is no number (decimal, or hexadecimal after $, below 2^63)";
        }
        // Tested before the parse, which would refuse END as a number; no comparison with the
        // begin follows.
        if (IsEndWord(word2)) return "";
        const std::optional<int64_t> end = NumberValue(word2);
        if (!end) {
            return "the partial copy's end " + (second.empty() ? std::string("is missing") : second + " is no number") +
                   ": give a number (decimal, or hexadecimal after $, below 2^63) or END";
        }
        // An equal end passes. Values are compared, not spellings: #$10 with 15 fails, since 16 is
        // above 15.
        if (*end < *begin) return "the partial copy's end " + second + " lies before its begin";
    }
    // X words also end here, with their second word unchecked.
    return "";
}

}  // namespace delvaro
