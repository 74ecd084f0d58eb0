// What one scan of one file hands its searches: the file, the chunk under test, the run's
// settings and where the finds go. The file loop makes one for each file; nothing of it is global.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>

#include "detect/detector_support.h"
#include "extract/find_filter.h"
#include "extract/find_sink.h"
#include "unpack/unpack_stream.h"

namespace delvaro {

inline constexpr uint32_t ChunkSize = 32768;
// The bytes of the next chunk held behind the current one, so that a signature or a custom text
// that begins in this chunk is tested against the bytes that follow it, wherever they lie.
inline constexpr uint32_t LookaheadSize = 256;
// The file is read in blocks of this size and walked a chunk at a time. Each block is a hand-off
// between the reader thread and the scan; at 4 MiB those cost little beside the copy (a quarter
// less time for random bytes than 1 MiB blocks, with two buffers of 4 MiB).
inline constexpr int64_t ReadBlockSize = int64_t{1} << 22;

// The signature walk: the widest the processor has (64 positions a step with AVX-512 VBMI, 32 with
// AVX2), or a narrower one for the tests and benchmarks to compare. The plain walk stands in for
// one the processor lacks.
enum class WalkKind : uint8_t { Widest, Avx512, Avx2, Plain };

// What a run looks for: the formats' signatures (with the extended search, those of the formats
// that have none too), a custom text in their place, or one range copied without a scan. Made
// from the mode words or the flags by ParseModeWords, which checks them.
struct ScanMode {
    enum class Kind : uint8_t { Signatures, Extended, Custom, PartialCopy };
    using enum Kind;

    Kind kind = Signatures;
    std::string customText;    // 1 to 255 bytes
    int64_t customOffset = 0;  // each find begins this many bytes before its text
    int64_t copyBegin = 0;
    int64_t copyEnd = 0;
    bool copyToEnd = false;    // END: the copy runs to the end of the file, copyEnd unused

    bool operator==(const ScanMode&) const = default;
};

// The choices that hold for every file of a run.
struct ScanSettings {
    ScanMode mode;
    bool recursive = false;   // the mask applies in the directories below its own too
    // The recursive search never enters this directory (a run's own output); empty for none.
    std::string skipDirectory;
    WalkKind walk = WalkKind::Widest;
    // A signature row none of whose formats is wanted calls no detector.
    FormatSet formats = FormatSet::All();
    // The part of each file that is scanned: from windowStart on, windowLength bytes (all the
    // rest when negative). The file ends at the window's end for the detectors and the saves;
    // only finds that begin inside the window count. Positions stay those of the file.
    int64_t windowStart = 0;
    int64_t windowLength = -1;
    // Compressed data is unpacked and its bytes scanned to this depth (0: not at all; a zip
    // inside a gzip inside the file is depth 2), each stream's output and the file's capped by
    // size and each stream's by its ratio to the packed bytes (--max-unpacked, --max-ratio).
    int unpackDepth = 3;
    int64_t maxUnpacked = UnpackLimits::DefaultMaxUnpacked;
    int64_t maxRatio = UnpackLimits::DefaultMaxRatio;
    // Inside a stream: what the scanned file may still unpack, shared by its scans inside.
    int64_t* unpackFileLeft = nullptr;

    // The filter's formats and window; its confidence is for the sink to judge.
    void Filter(const FindFilter& filter) {
        formats = filter.Formats();
        windowStart = filter.windowStart;
        windowLength = filter.windowLength;
    }

    // The window in data of this size: where the scan starts, and where the data ends for the
    // detectors and the saves.
    struct Window {
        int64_t start = 0;
        int64_t end = 0;
    };
    Window WindowOf(int64_t size) const {
        const int64_t start = std::clamp<int64_t>(windowStart, 0, size);
        return {start, windowLength < 0 ? size : start + std::min(windowLength, size - start)};
    }
};

inline ScanMode::Kind ModeOf(const ScanSettings& settings) { return settings.mode.kind; }

struct ScanState {
    const FileView& view;          // the file as the detectors read it
    const ScannedFile& file;       // the same file as the savers copy from it
    const ScanSettings& settings;
    FindSink& sink;
    WorkNotices* notices = nullptr;  // told of a slow detector's work; none when null
    WalkMemos* memos = nullptr;      // what the detectors' walks learned in this file
    const uint8_t* chunk = nullptr;  // the current chunk, the bytes held behind it following
    uint32_t chunkLength = 0;        // positions to test
    uint32_t lookaheadLength = 0;    // bytes of the next chunk held behind them
    uint64_t bytesRead = 0;          // file offset just past the current chunk

    int64_t ChunkStart() const { return static_cast<int64_t>(bytesRead) - chunkLength; }
};

}  // namespace delvaro
