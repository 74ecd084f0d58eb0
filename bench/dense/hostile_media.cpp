#include "hostile_files.h"

namespace delvaro::bench {

std::vector<HostileKind> HostileMediaKinds() { return {}; }

}  // namespace delvaro::bench
