// The question that stands between a detection and a saved file.
#pragma once

#include <cstdint>
#include <string>

#include "extract/save_extract.h"

namespace delvaro {

// "<label> found at position <n>. Save it (Y/n/a)?" on the message row, a label too long for it
// cut with "...": true for Enter, Y or A (A also saves every
// later find of the session without asking); Esc ends the program; any other key is a no.
bool ReportFind(const std::string& label, int64_t position, SaveSession& session);

}  // namespace delvaro
