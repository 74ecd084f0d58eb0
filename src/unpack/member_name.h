// The name a find inside compressed data is saved under with --names member: its member's own,
// made safe to create in the output folder whatever the archive's writer put there.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "detect/detector_support.h"

namespace delvaro {

// The last part of the innermost member's name in the chain, sanitised: no folder part, no
// control character, no leading dot, dash or blank, no character a file system of another system
// refuses, no device name (CON, NUL, COM1...), at most MemberNameLimit bytes with the suffix; the
// find's extension added where the name does not end in it, and "-2", "-3"... before the
// extension for the later attempts. None where no member has a name that survives.
inline constexpr size_t MemberNameLimit = 64;
std::optional<std::string> MemberFileName(const std::vector<WithinLink>& chain,
                                          const std::string& extension, int attempt);

}  // namespace delvaro
