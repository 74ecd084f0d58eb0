// Unpacking one compressed stream that lies in a FileView (a member's packed bytes, a gzip member,
// a zlib stream) into whatever takes its output, a block at a time, within the caps of the run:
// never more than a bounded buffer in memory, whatever the stream claims.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "detect/file_view.h"
#include "platform/stop_check.h"

namespace delvaro {

class TemporaryFile;
struct UnpackSpill;

// Lzma is a zip member's: a small header of its own, then the raw data.
enum class PackMethod : uint8_t { Stored, Deflate, Zlib, Gzip, Bzip2, Xz, Lzma, Zstd, Lz4, Unsupported };

// Whether this build can unpack the method (deflate needs zlib, bzip2 libbz2...).
bool CanUnpack(PackMethod method);
// The library a method needs ("libbz2"); empty for one that needs none.
std::string_view LibraryOf(PackMethod method);

// The method as the library names it in a find's chain ("deflate"), and back; none for a name of
// no method.
std::string_view MethodName(PackMethod method);
std::optional<PackMethod> MethodNamed(std::string_view name);

// How far unpacking may go. A stream's output is capped by size and, once past RatioFloor bytes,
// by its ratio to the packed bytes read; the file's cap counts every stream of one scanned file.
struct UnpackLimits {
    static constexpr int64_t DefaultMaxUnpacked = int64_t{4} << 30;
    static constexpr int64_t DefaultMaxRatio = 1000;
    // Below this a stream's ratio is not judged: a few MiB of zeros pack a thousandfold in any
    // real pack.
    static constexpr int64_t RatioFloor = int64_t{16} << 20;
    int64_t maxUnpacked = DefaultMaxUnpacked;
    int64_t maxRatio = DefaultMaxRatio;
    // What the scanned file may still unpack, shared by its streams; none for no such cap.
    int64_t* fileLeft = nullptr;
    StopCheck* stop = nullptr;  // asked every 256 KiB of output; none: only a signal stops it
    // Where the detectors leave what they unpack while finding a stream's end, when the scan
    // goes inside streams, so that it need not unpack the stream a second time; none: nowhere.
    UnpackSpill* spill = nullptr;
    // Once a cap stops the output, inflate on without output (within DrainBudget) to find where
    // the stream ends: a detector sizes the stream by it, not by how far the output went.
    bool findEndPastCap = false;
    // What may be inflated past a cap to find the end: this much, and this many times the packed
    // bytes read, so that the time stays bounded by the input.
    static constexpr int64_t DrainFloor = int64_t{128} << 20;
    static constexpr int64_t DrainPerPackedByte = 64;
};

enum class UnpackEnd : uint8_t {
    Whole,       // to the stream's end, its check (CRC-32, Adler-32, gzip size) good
    BadCheck,    // to the stream's end, its check wrong
    Truncated,   // the packed bytes end first
    Corrupt,     // the data cannot be unpacked on from some point
    StreamCap,   // the stream's size cap
    RatioCap,    // the stream's ratio cap
    FileCap,     // the scanned file's cap
    Stopped,     // Esc or a signal
    Unsupported, // a method this build cannot unpack
    MemoryCap,   // a window larger than CodecMemoryLimit asked
    OutputFailed // the output refused the bytes (a full temporary folder)
};
// How a stream's end is said in a message: "cut short", "stopped by --max-unpacked"...
std::string UnpackEndText(UnpackEnd end);
bool StoppedByCap(UnpackEnd end);

struct UnpackResult {
    UnpackEnd end = UnpackEnd::Corrupt;
    int64_t consumed = 0;  // packed bytes read from the start, header and trailer included
    int64_t produced = 0;  // unpacked bytes handed on
    // Whole, and a check value of the stream's own (CRC, Adler-32, a frame's checksum) vouched
    // for what it unpacked; a zip member's CRC stands outside its stream and is not counted.
    bool checked = false;
    // Stopped by a cap, yet unpacked without output to the stream's end, which consumed reaches.
    bool endPastCap = false;
};

// Takes each block of output; false stops the unpacking (OutputFailed).
// What a detector unpacked last, and of which stream: valid only while the file holds exactly
// that stream's output (a later detector call takes the file over).
struct UnpackSpill {
    TemporaryFile* file = nullptr;
    bool valid = false;
    const FileView* view = nullptr;  // the data the stream lies in
    int64_t start = -1;
    PackMethod method = PackMethod::Unsupported;
    UnpackResult result;
};

using UnpackOutput = std::function<bool(const uint8_t* bytes, int64_t count)>;

// Unpacks the stream that begins at start and has at most available packed bytes (the rest of
// the view for a stream that finds its own end). A Gzip stream is one member with its header, an
// Xz, Zstd or Lz4 one a stream or frame; Stored copies available bytes. output may be empty, to
// find the stream's end and check only. unpackedSize, where the container stores it, ends a zip
// member's lzma data that has no end marker.
UnpackResult UnpackStream(const FileView& source, int64_t start, int64_t available,
                          PackMethod method, const UnpackLimits& limits,
                          const UnpackOutput& output, int64_t unpackedSize = -1);

// The memory a codec may take for one stream: an xz stream or a zstd frame that asks a larger
// window is not unpacked (Unsupported), so that a scan stays within a bounded memory.
inline constexpr uint64_t CodecMemoryLimit = uint64_t{40} << 20;

// The limits the detectors inflate with while a scan runs in this thread (the scan's options and
// its stop token); the defaults where no scan set them. A scope also keeps the thread's buffers
// and inflater for its candidates, let go when the outermost scope ends.
const UnpackLimits& DetectorLimits();
class DetectorLimitsScope {
public:
    explicit DetectorLimitsScope(const UnpackLimits& limits);
    ~DetectorLimitsScope();
    DetectorLimitsScope(const DetectorLimitsScope&) = delete;
    DetectorLimitsScope& operator=(const DetectorLimitsScope&) = delete;

private:
    const UnpackLimits* previous_;
};

}  // namespace delvaro
