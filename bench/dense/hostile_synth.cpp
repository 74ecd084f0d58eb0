#include "hostile_files.h"

namespace delvaro::bench {

std::vector<HostileKind> HostileSynthKinds() { return {}; }

}  // namespace delvaro::bench
