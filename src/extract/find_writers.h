// A find as a line of output of a run without a terminal: JSON, or an aligned line of text.
#pragma once

#include <string>

#include "extract/batch_console.h"

namespace delvaro {

std::string FindJson(const FindFacts& find);
std::string FindText(const FindFacts& find);

}  // namespace delvaro
