// The digits of every number the program is given (the mode words, --offset and --length, the
// byte counts, -j): one reading, so that a sign, a blank or an overflow is refused alike.
#pragma once

#include <cstdint>
#include <limits>
#include <optional>
#include <string_view>

namespace delvaro {

// The value of digits in base 10, or 16 with letters in either case; none when they are empty,
// hold any other character, or make 2^63 or more.
constexpr std::optional<int64_t> DigitsValue(std::string_view digits, int base) {
    if (digits.empty()) return {};
    constexpr int64_t Max = std::numeric_limits<int64_t>::max();
    int64_t value = 0;
    for (const char c : digits) {
        int digit = base;
        if (c >= '0' && c <= '9') digit = c - '0';
        if (c >= 'a' && c <= 'f') digit = c - 'a' + 10;
        if (c >= 'A' && c <= 'F') digit = c - 'A' + 10;
        if (digit >= base || value > (Max - digit) / base) return {};
        value = value * base + digit;
    }
    return value;
}

}  // namespace delvaro
