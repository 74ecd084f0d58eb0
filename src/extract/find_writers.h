// A find as a line of output of a run without a terminal: JSON, or an aligned line of text.
#pragma once

#include <string>
#include <vector>

#include "extract/batch_console.h"

namespace delvaro {

std::string FindJson(const FindFacts& find);
// The first line a run writes to its audit file: the program's version, its command line and
// when it started (UTC, as 2026-12-25T08:30:00Z).
std::string RunHeaderJson(const std::string& version, const std::vector<std::string>& commandLine,
                          const std::string& started);
// hexOffsets: the offset as 0x and hexadecimal digits, in the same column.
std::string FindText(const FindFacts& find, bool hexOffsets = false);

}  // namespace delvaro
