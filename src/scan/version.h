// The program's name and version, as the title row, --help and --version show them. The number
// comes from the build (the project's version).
#pragma once

namespace delvaro {

inline constexpr const char* ProgramVersion = "Delvaro " DELVARO_VERSION;

}  // namespace delvaro
