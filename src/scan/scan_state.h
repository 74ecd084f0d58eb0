// The one record of a run: the driver fills the file facts, the chunk loop the chunk bookkeeping,
// and the find report and the saver their results. Detectors see none of it: they get a Match.
#pragma once

#include <cstdint>
#include <string>

#include "platform/file_services.h"

namespace delvaro {

inline constexpr uint32_t ChunkSize = 32768;
// The bytes of the next chunk held behind the current one, so that a signature or a custom text
// that begins in this chunk is tested against the bytes that follow it, wherever they lie.
inline constexpr uint32_t LookaheadSize = 256;
// The file is read in blocks of this size and walked a chunk at a time.
inline constexpr int64_t ReadBlockSize = int64_t{1} << 20;

struct ScanState {
    std::string fileMask;
    std::string optionText1;  // its first character selects the mode: X extended, ! custom, # copy
    std::string optionText2;
    int findResult = 0;
    const uint8_t* heldBytes = nullptr;  // the bytes read and held of the file; ScanBuffer if null
    uint32_t chunkOffset = 0;   // where in them the current chunk begins
    uint32_t chunkLength = 0;   // bytes of the current chunk
    uint32_t lookaheadLength = 0;  // bytes of the next chunk held behind them
    int64_t fileCount = 0;
    int64_t fileNumber = 0;
    uint32_t savedCount = 0;    // output files named so far
    uint64_t bytesRead = 0;     // file offset just past the current chunk
    FileHandle scanHandle = 0;  // the sequential chunk reads only
    FileHandle detectHandle = 0;  // every seek and header read of the detectors, and the copy
    std::string foundLabel;
    std::string currentPath;    // the mask's directory and the current file's real name
    FindRecord fileRecord;      // its size is the scanned file's length
    std::string maskDir;
    std::string maskName;
    std::string maskExt;
    bool saveAll = false;
    bool recursive = false;     // the mask applies in the directories below its own too
};

extern ScanState scanState;
// One of the two buffers the file is read into: room for what was left of the block before, then
// a read block. Tests put a chunk here directly.
extern uint8_t ScanBuffer[ChunkSize + LookaheadSize + ReadBlockSize];

// The current chunk and the bytes held behind it.
inline const uint8_t* ChunkBytes() {
    return (scanState.heldBytes != nullptr ? scanState.heldBytes : ScanBuffer) + scanState.chunkOffset;
}

// The scanned file's length.
inline int64_t FileSize() { return scanState.fileRecord.size; }

// Reverses the order of the four bytes, for the 32-bit fields that formats store big-endian.
constexpr uint32_t SwapLong(uint32_t value) {
    return (value >> 24) | ((value >> 8) & 0xFF00u) | ((value << 8) & 0xFF0000u) | (value << 24);
}

}  // namespace delvaro
