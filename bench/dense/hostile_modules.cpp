#include "hostile_files.h"

namespace delvaro::bench {

std::vector<HostileKind> HostileModuleKinds() { return {}; }

}  // namespace delvaro::bench
