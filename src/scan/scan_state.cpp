#include "scan/scan_state.h"

namespace delvaro {

ScanState scanState;
uint8_t ScanBuffer[ReadBlockSize + ChunkSize + LookaheadSize];

}  // namespace delvaro
