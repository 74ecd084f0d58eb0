// A find as a line of output of a run without a terminal: JSON, or an aligned line of text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include "extract/batch_console.h"

namespace delvaro {

// One field of a find's row: its key in the JSON line and its value (null for a verification
// that found no decoder).
using RowValue = std::variant<std::nullptr_t, bool, int64_t, double, std::string>;
struct RowField {
    const char* key;
    RowValue value;
};
// The fields of a find's row in their order: the JSON line, the library's and the Python module's
// finds are all made from it. The verification's fields are there when it was asked for, the
// saved or existing name and the error when there is one.
std::vector<RowField> FindRow(const FindFacts& find);
// The row as one line of JSON.
std::string FindJson(const FindFacts& find);
// The text as it stands in JSON: each sequence that is not UTF-8 a replacement character.
std::string ValidUtf8(const std::string& text);
// The first line a run writes to its audit file: the program's version, its command line and
// when it started (UTC, as 2026-12-25T08:30:00Z).
std::string RunHeaderJson(const std::string& version, const std::vector<std::string>& commandLine,
                          const std::string& started);
// hexOffsets: the offset as 0x and hexadecimal digits, in the same column.
std::string FindText(const FindFacts& find, bool hexOffsets = false);

}  // namespace delvaro
