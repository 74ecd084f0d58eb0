/*
 * Defines scan storage that lasts the whole run.
 */
#include "scan/scan_state.h"

namespace delvaro {

ScanState scanState;
// 32768 + 256 + 4194304 = 4227328 bytes, zeroed at program start.
uint8_t ScanBuffer[ChunkSize + LookaheadSize + ReadBlockSize];

}  // namespace delvaro
