#include "unpack/unpack_stream.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include "platform/program_services.h"

#if defined(DELVARO_HAVE_ZLIB)
#include <zlib.h>
#endif
#if defined(DELVARO_HAVE_BZIP2)
#include <bzlib.h>
#endif
#if defined(DELVARO_HAVE_LZMA)
#include <lzma.h>
#endif
#if defined(DELVARO_HAVE_ZSTD)
#include <zstd.h>
#include <zstd_errors.h>
#endif
#if defined(DELVARO_HAVE_LZ4)
#include <lz4frame.h>
#endif

namespace delvaro {

namespace {

constexpr int64_t OutputBlock = 65536;
constexpr int64_t AskEvery = int64_t{256} << 10;
constexpr int64_t LeastOutputAfter = 65536;

// Outside a scan the detectors size a stream past the caps too.
const UnpackLimits defaultLimits = [] {
    UnpackLimits limits;
    limits.findEndPastCap = true;
    return limits;
}();
thread_local const UnpackLimits* currentLimits = nullptr;

// Counts the output against the caps and hands it on; false with the result's end set where the
// unpacking must stop.
class OutputGate {
public:
    OutputGate(const UnpackLimits& limits, const UnpackOutput& output, UnpackResult& result)
        : limits_(limits), output_(output), result_(result) {}

    bool Pass(const uint8_t* bytes, int64_t count, int64_t consumedSoFar) {
        if (capped_ != UnpackEnd::Whole) return Drain(count, consumedSoFar);
        int64_t take = count;
        UnpackEnd capped = UnpackEnd::Whole;
        if (result_.produced + take > limits_.maxUnpacked) {
            take = std::max<int64_t>(limits_.maxUnpacked - result_.produced, 0);
            capped = UnpackEnd::StreamCap;
        }
        if (limits_.fileLeft != nullptr && take > *limits_.fileLeft) {
            take = std::max<int64_t>(*limits_.fileLeft, 0);
            capped = UnpackEnd::FileCap;
        }
        if (take > 0 && output_ && !output_(bytes, take)) {
            result_.end = UnpackEnd::OutputFailed;
            return false;
        }
        result_.produced += take;
        if (limits_.fileLeft != nullptr) *limits_.fileLeft -= take;
        if (capped == UnpackEnd::Whole && result_.produced > UnpackLimits::RatioFloor &&
            result_.produced / std::max<int64_t>(consumedSoFar, 1) >= limits_.maxRatio) {
            capped = UnpackEnd::RatioCap;
        }
        if (capped != UnpackEnd::Whole) {
            result_.end = capped;
            if (!limits_.findEndPastCap) return false;
            capped_ = capped;
            return Drain(count - take, consumedSoFar);
        }
        return AskedOn(take);
    }

    // How the stream's end, as its codec met it, stands in the result: past a cap it is the cap's
    // end still, its output cut.
    UnpackEnd Ended(UnpackEnd end) {
        if (capped_ == UnpackEnd::Whole) return end;
        if (end == UnpackEnd::Whole) {
            result_.endPastCap = true;
            return capped_;
        }
        return end;
    }

    // All the stream gave, handed on or inflated past a cap.
    int64_t Unpacked() const { return result_.produced + drained_; }

private:
    bool Drain(int64_t count, int64_t consumedSoFar) {
        drained_ += count;
        if (drained_ > UnpackLimits::DrainFloor &&
            drained_ / std::max<int64_t>(consumedSoFar, 1) > UnpackLimits::DrainPerPackedByte) {
            result_.end = capped_;
            return false;
        }
        return AskedOn(count);
    }

    bool AskedOn(int64_t count) {
        sinceAsked_ += count;
        if (sinceAsked_ >= AskEvery) {
            sinceAsked_ = 0;
            const bool stop = limits_.stop != nullptr ? limits_.stop->StopRequested()
                                                      : PendingSignal() != 0;
            if (stop) {
                result_.end = UnpackEnd::Stopped;
                return false;
            }
        }
        return true;
    }

private:
    const UnpackLimits& limits_;
    const UnpackOutput& output_;
    UnpackResult& result_;
    int64_t sinceAsked_ = 0;
    UnpackEnd capped_ = UnpackEnd::Whole;  // the cap that stopped the output, while draining
    int64_t drained_ = 0;
};

#if defined(DELVARO_HAVE_ZLIB)
// One inflater a thread, reset for each stream: a candidate in random bytes costs no allocation.
struct Inflater {
    z_stream z{};
    bool ready = false;
    Inflater() { ready = inflateInit2(&z, 15) == Z_OK; }
    ~Inflater() {
        if (ready) inflateEnd(&z);
    }
    Inflater(const Inflater&) = delete;
    Inflater& operator=(const Inflater&) = delete;
};
#endif

// What a thread unpacks with, made at its first unpacking and let go once its last user (a
// scan, or an unpacking outside one) is done. Not an object of the thread's own with a
// destructor: the C library ends the process where it cannot register one, which a thread that
// starts when memory is short would meet.
struct Workspace {
    std::unique_ptr<uint8_t[]> output = std::make_unique_for_overwrite<uint8_t[]>(OutputBlock);
#if defined(DELVARO_HAVE_ZLIB)
    Inflater inflater;
#endif
};
thread_local Workspace* workspace = nullptr;
thread_local int workspaceUsers = 0;

void LeaveWorkspace() {
    if (--workspaceUsers == 0) {
        delete workspace;
        workspace = nullptr;
    }
}

class WorkspaceUse {
public:
    WorkspaceUse() { ++workspaceUsers; }
    ~WorkspaceUse() { LeaveWorkspace(); }
    WorkspaceUse(const WorkspaceUse&) = delete;
    WorkspaceUse& operator=(const WorkspaceUse&) = delete;
};

Workspace& TheWorkspace() {
    if (workspace == nullptr) workspace = new Workspace();
    return *workspace;
}

uint8_t* OutputBuffer() { return TheWorkspace().output.get(); }

UnpackResult CopyStored(const FileView& source, int64_t start, int64_t available,
                        const UnpackLimits& limits, const UnpackOutput& output) {
    UnpackResult result;
    OutputGate gate(limits, output, result);
    uint8_t* buffer = OutputBuffer();
    for (int64_t done = 0; done < available;) {
        const int64_t count = std::min(OutputBlock, available - done);
        if (!source.ReadBytes(start + done, buffer, count)) {
            result.end = UnpackEnd::Truncated;
            return result;
        }
        done += count;
        result.consumed = done;
        if (!gate.Pass(buffer, count, done)) return result;
    }
    result.end = gate.Ended(UnpackEnd::Whole);
    return result;
}

#if defined(DELVARO_HAVE_ZLIB)
UnpackResult Inflate(const FileView& source, int64_t start, int64_t available, PackMethod method,
                     const UnpackLimits& limits, const UnpackOutput& output) {
    UnpackResult result;
    Inflater& inflater = TheWorkspace().inflater;
    z_stream& z = inflater.z;
    const int bits = method == PackMethod::Deflate ? -15 : method == PackMethod::Zlib ? 15 : 31;
    if (!inflater.ready || inflateReset2(&z, bits) != Z_OK) return result;
    OutputGate gate(limits, output, result);
    uint8_t* out = OutputBuffer();
    uint8_t input[4096];
    // The first reads are small: a candidate in random bytes fails within a few hundred.
    int64_t step = 256;
    int64_t fed = 0;
    z.avail_in = 0;
    for (;;) {
        if (z.avail_in == 0) {
            if (fed >= available) {
                result.consumed = fed;
                result.end = UnpackEnd::Truncated;
                return result;
            }
            const int64_t count = std::min(step, available - fed);
            const uint8_t* bytes = source.Peek(start + fed, count);
            if (bytes == nullptr) {
                // Past the view's window size or its end: a short read ends the stream.
                const int64_t small = std::min<int64_t>(count, sizeof input);
                if (!source.ReadBytes(start + fed, input, small)) {
                    result.consumed = fed;
                    result.end = UnpackEnd::Truncated;
                    return result;
                }
                bytes = input;
                z.avail_in = static_cast<uInt>(small);
                fed += small;
            } else {
                z.avail_in = static_cast<uInt>(count);
                fed += count;
            }
            z.next_in = const_cast<Bytef*>(bytes);
            step = std::min<int64_t>(step * 16, FileView::WindowSize);
        }
        z.next_out = out;
        z.avail_out = static_cast<uInt>(OutputBlock);
        const int code = inflate(&z, Z_NO_FLUSH);
        const int64_t consumed = fed - z.avail_in;
        const int64_t got = OutputBlock - z.avail_out;
        if (got > 0 && !gate.Pass(out, got, consumed)) {
            result.consumed = consumed;
            return result;
        }
        if (code == Z_STREAM_END) {
            result.consumed = consumed;
            result.end = gate.Ended(UnpackEnd::Whole);
            result.checked = result.end == UnpackEnd::Whole && method != PackMethod::Deflate;
            return result;
        }
        if (code == Z_DATA_ERROR && z.msg != nullptr &&
            (std::strcmp(z.msg, "incorrect data check") == 0 ||
             std::strcmp(z.msg, "incorrect length check") == 0)) {
            result.consumed = consumed;
            result.end = UnpackEnd::BadCheck;
            return result;
        }
        // Deflate data gives out what it decodes at once, and no writer's stream gives less than
        // a sixteenth of what it reads: empty blocks without end come of crafted or chance bytes,
        // and would have every such candidate read them to the end of the file.
        if (consumed > LeastOutputAfter && gate.Unpacked() * 16 < consumed) {
            result.consumed = consumed;
            result.end = UnpackEnd::Corrupt;
            return result;
        }
        // Z_BUF_ERROR only asks for more input, which the loop gives.
        if (code != Z_OK && code != Z_BUF_ERROR) {
            result.consumed = consumed;
            result.end = UnpackEnd::Corrupt;
            return result;
        }
    }
}
#endif

// What a codec's step says of its stream.
enum class Step : uint8_t { More, End, Corrupt, MemoryCap };

// Feeds a codec the packed bytes a block at a time, its first reads small so that a candidate
// in random bytes fails within a few hundred, and hands its output through the gate. The codec
// is called as codec(in, inCount, out, outCount, finished) -> Step, advancing in and out by what
// it took and gave; finished says no more input will come. checked is what the codec found of
// its stream's own check once it ended.
template <class Codec>
UnpackResult Drive(const FileView& source, int64_t start, int64_t available,
                   const UnpackLimits& limits, const UnpackOutput& output, Codec& codec) {
    UnpackResult result;
    OutputGate gate(limits, output, result);
    uint8_t* out = OutputBuffer();
    uint8_t input[4096];
    int64_t step = 256;
    int64_t fed = 0;
    const uint8_t* next = nullptr;
    size_t left = 0;
    bool full = false;  // the last call filled the output: it may hold more without new input
    int stalls = 0;
    for (;;) {
        if (left == 0 && !full && fed < available) {
            const int64_t count = std::min(step, available - fed);
            const uint8_t* bytes = source.Peek(start + fed, count);
            int64_t got = count;
            if (bytes == nullptr) {
                got = std::min<int64_t>(count, sizeof input);
                if (!source.ReadBytes(start + fed, input, got)) {
                    result.consumed = fed;
                    result.end = UnpackEnd::Truncated;
                    return result;
                }
                bytes = input;
            }
            next = bytes;
            left = static_cast<size_t>(got);
            fed += got;
            step = std::min<int64_t>(step * 16, FileView::WindowSize);
        }
        const bool finished = fed >= available;
        size_t room = static_cast<size_t>(OutputBlock);
        uint8_t* into = out;
        const size_t before = left;
        const Step said = codec(next, left, into, room, finished);
        const int64_t consumed = fed - static_cast<int64_t>(left);
        const auto produced = static_cast<int64_t>(into - out);
        full = room == 0;
        if (produced > 0 && !gate.Pass(out, produced, consumed)) {
            result.consumed = consumed;
            return result;
        }
        result.consumed = consumed;
        switch (said) {
            case Step::End: result.end = gate.Ended(UnpackEnd::Whole); return result;
            case Step::Corrupt: result.end = UnpackEnd::Corrupt; return result;
            case Step::MemoryCap: result.end = UnpackEnd::MemoryCap; return result;
            case Step::More: break;
        }
        // The input is spent and the output had room: the codec waits for bytes that will not
        // come.
        if (finished && left == 0 && !full) {
            result.end = UnpackEnd::Truncated;
            return result;
        }
        // A codec that neither takes nor gives twice over is stuck on its input.
        stalls = produced == 0 && left == before ? stalls + 1 : 0;
        if (stalls > 2) {
            result.end = UnpackEnd::Corrupt;
            return result;
        }
    }
}

#if defined(DELVARO_HAVE_BZIP2)
UnpackResult Bunzip(const FileView& source, int64_t start, int64_t available,
                    const UnpackLimits& limits, const UnpackOutput& output) {
    bz_stream z{};
    if (BZ2_bzDecompressInit(&z, 0, 0) != BZ_OK) return {};
    auto codec = [&z](const uint8_t*& in, size_t& inCount, uint8_t*& out, size_t& outCount,
                      bool) {
        z.next_in = const_cast<char*>(reinterpret_cast<const char*>(in));
        z.avail_in = static_cast<unsigned>(inCount);
        z.next_out = reinterpret_cast<char*>(out);
        z.avail_out = static_cast<unsigned>(outCount);
        const int code = BZ2_bzDecompress(&z);
        in += inCount - z.avail_in;
        inCount = z.avail_in;
        out += outCount - z.avail_out;
        outCount = z.avail_out;
        if (code == BZ_STREAM_END) return Step::End;
        return code == BZ_OK ? Step::More : Step::Corrupt;
    };
    UnpackResult result = Drive(source, start, available, limits, output, codec);
    BZ2_bzDecompressEnd(&z);
    // Each block's CRC and the stream's combined one are checked before its end is told.
    result.checked = result.end == UnpackEnd::Whole;
    return result;
}
#endif

#if defined(DELVARO_HAVE_LZMA)
// An xz stream, or a zip member's lzma data behind its 4-byte header and 5 property bytes: read
// as the older .lzma file of those properties and the member's size (unknown where the member
// says an end marker follows the data).
UnpackResult Unxz(const FileView& source, int64_t start, int64_t available, PackMethod method,
                  const UnpackLimits& limits, const UnpackOutput& output, int64_t unpackedSize) {
    lzma_stream z = LZMA_STREAM_INIT;
    uint8_t header[13];
    size_t headerLeft = 0;
    if (method == PackMethod::Xz) {
        if (lzma_stream_decoder(&z, CodecMemoryLimit, LZMA_TELL_NO_CHECK) != LZMA_OK) return {};
    } else {
        uint8_t zipHeader[9];
        if (!source.ReadBytes(start, zipHeader, sizeof zipHeader) || zipHeader[2] != 5 ||
            zipHeader[3] != 0) {
            UnpackResult result;
            result.end = UnpackEnd::Corrupt;
            return result;
        }
        std::memcpy(header, zipHeader + 4, 5);
        const uint64_t size = unpackedSize >= 0 ? static_cast<uint64_t>(unpackedSize) : ~uint64_t{0};
        for (int i = 0; i < 8; ++i) header[5 + i] = static_cast<uint8_t>(size >> (8 * i));
        headerLeft = sizeof header;
        if (lzma_alone_decoder(&z, CodecMemoryLimit) != LZMA_OK) return {};
        start += 9;
        available -= 9;
    }
    bool checkNone = false;
    auto codec = [&](const uint8_t*& in, size_t& inCount, uint8_t*& out, size_t& outCount,
                     bool finished) {
        // The made-up header goes first.
        const bool ownHeader = headerLeft > 0;
        z.next_in = ownHeader ? header + (sizeof header - headerLeft) : in;
        z.avail_in = ownHeader ? headerLeft : inCount;
        z.next_out = out;
        z.avail_out = outCount;
        const lzma_ret code = lzma_code(&z, finished && !ownHeader ? LZMA_FINISH : LZMA_RUN);
        if (ownHeader) {
            headerLeft = z.avail_in;
        } else {
            in += inCount - z.avail_in;
            inCount = z.avail_in;
        }
        out += outCount - z.avail_out;
        outCount = z.avail_out;
        switch (code) {
            case LZMA_OK: return Step::More;
            case LZMA_STREAM_END: return Step::End;
            case LZMA_NO_CHECK: checkNone = true; return Step::More;
            case LZMA_BUF_ERROR: return finished ? Step::More : Step::Corrupt;
            case LZMA_MEMLIMIT_ERROR: return Step::MemoryCap;
            default: return Step::Corrupt;
        }
    };
    UnpackResult result = Drive(source, start, available, limits, output, codec);
    lzma_end(&z);
    if (method == PackMethod::Lzma) {
        result.consumed += 9;
    } else {
        result.checked = result.end == UnpackEnd::Whole && !checkNone;
    }
    return result;
}
#endif

#if defined(DELVARO_HAVE_ZSTD)
UnpackResult Unzstd(const FileView& source, int64_t start, int64_t available,
                    const UnpackLimits& limits, const UnpackOutput& output) {
    ZSTD_DStream* z = ZSTD_createDStream();
    if (z == nullptr) return {};
    // A window as large as the library allows would take 128 MiB or more.
    ZSTD_DCtx_setParameter(z, ZSTD_d_windowLogMax, 25);
    auto codec = [z](const uint8_t*& in, size_t& inCount, uint8_t*& out, size_t& outCount, bool) {
        ZSTD_inBuffer input{in, inCount, 0};
        ZSTD_outBuffer into{out, outCount, 0};
        const size_t code = ZSTD_decompressStream(z, &into, &input);
        in += input.pos;
        inCount -= input.pos;
        out += into.pos;
        outCount -= into.pos;
        if (ZSTD_isError(code)) {
            return ZSTD_getErrorCode(code) == ZSTD_error_frameParameter_windowTooLarge
                       ? Step::MemoryCap
                       : Step::Corrupt;
        }
        // 0: the frame is whole and all of it handed out.
        return code == 0 ? Step::End : Step::More;
    };
    UnpackResult result = Drive(source, start, available, limits, output, codec);
    ZSTD_freeDStream(z);
    // The frame header's descriptor, behind the magic: bit 2 says a checksum ends the frame.
    uint8_t descriptor = 0;
    result.checked = result.end == UnpackEnd::Whole && source.Read(start + 4, descriptor) &&
                     (descriptor & 4) != 0;
    return result;
}
#endif

#if defined(DELVARO_HAVE_LZ4)
UnpackResult Unlz4(const FileView& source, int64_t start, int64_t available,
                   const UnpackLimits& limits, const UnpackOutput& output) {
    LZ4F_dctx* z = nullptr;
    if (LZ4F_isError(LZ4F_createDecompressionContext(&z, LZ4F_VERSION))) return {};
    bool checksum = false;
    bool described = false;
    auto codec = [&](const uint8_t*& in, size_t& inCount, uint8_t*& out, size_t& outCount, bool) {
        size_t took = inCount;
        size_t gave = outCount;
        const size_t code = LZ4F_decompress(z, out, &gave, in, &took, nullptr);
        in += took;
        inCount -= took;
        out += gave;
        outCount -= gave;
        if (LZ4F_isError(code)) return Step::Corrupt;
        if (!described) {
            LZ4F_frameInfo_t info{};
            size_t none = 0;
            if (!LZ4F_isError(LZ4F_getFrameInfo(z, &info, nullptr, &none))) {
                described = true;
                checksum = info.contentChecksumFlag == LZ4F_contentChecksumEnabled;
            }
        }
        return code == 0 ? Step::End : Step::More;
    };
    UnpackResult result = Drive(source, start, available, limits, output, codec);
    LZ4F_freeDecompressionContext(z);
    result.checked = result.end == UnpackEnd::Whole && checksum;
    return result;
}
#endif

}  // namespace

bool CanUnpack(PackMethod method) {
    switch (method) {
        case PackMethod::Stored: return true;
        case PackMethod::Deflate:
        case PackMethod::Zlib:
        case PackMethod::Gzip:
#if defined(DELVARO_HAVE_ZLIB)
            return true;
#else
            return false;
#endif
        case PackMethod::Bzip2:
#if defined(DELVARO_HAVE_BZIP2)
            return true;
#else
            return false;
#endif
        case PackMethod::Xz:
        case PackMethod::Lzma:
#if defined(DELVARO_HAVE_LZMA)
            return true;
#else
            return false;
#endif
        case PackMethod::Zstd:
#if defined(DELVARO_HAVE_ZSTD)
            return true;
#else
            return false;
#endif
        case PackMethod::Lz4:
#if defined(DELVARO_HAVE_LZ4)
            return true;
#else
            return false;
#endif
        case PackMethod::Unsupported: return false;
    }
    return false;
}

std::string_view LibraryOf(PackMethod method) {
    switch (method) {
        case PackMethod::Deflate:
        case PackMethod::Zlib:
        case PackMethod::Gzip: return "zlib";
        case PackMethod::Bzip2: return "libbz2";
        case PackMethod::Xz:
        case PackMethod::Lzma: return "liblzma";
        case PackMethod::Zstd: return "libzstd";
        case PackMethod::Lz4: return "liblz4";
        case PackMethod::Stored:
        case PackMethod::Unsupported: return "";
    }
    return "";
}

std::string_view MethodName(PackMethod method) {
    switch (method) {
        case PackMethod::Stored: return "stored";
        case PackMethod::Deflate: return "deflate";
        case PackMethod::Zlib: return "zlib";
        case PackMethod::Gzip: return "gzip";
        case PackMethod::Bzip2: return "bzip2";
        case PackMethod::Xz: return "xz";
        case PackMethod::Lzma: return "lzma";
        case PackMethod::Zstd: return "zstd";
        case PackMethod::Lz4: return "lz4";
        case PackMethod::Unsupported: return "unsupported";
    }
    return "unsupported";
}

std::optional<PackMethod> MethodNamed(std::string_view name) {
    for (const PackMethod method :
         {PackMethod::Stored, PackMethod::Deflate, PackMethod::Zlib, PackMethod::Gzip,
          PackMethod::Bzip2, PackMethod::Xz, PackMethod::Lzma, PackMethod::Zstd, PackMethod::Lz4}) {
        if (MethodName(method) == name) return method;
    }
    return {};
}

std::string UnpackEndText(UnpackEnd end) {
    switch (end) {
        case UnpackEnd::Whole: return "unpacked whole";
        case UnpackEnd::BadCheck: return "its check value is wrong";
        case UnpackEnd::Truncated: return "cut short";
        case UnpackEnd::Corrupt: return "corrupt";
        case UnpackEnd::StreamCap: return "stopped by the size cap of a stream (--max-unpacked)";
        case UnpackEnd::RatioCap: return "stopped by the ratio cap (--max-ratio)";
        case UnpackEnd::FileCap: return "stopped by the size cap of a file (--max-unpacked)";
        case UnpackEnd::Stopped: return "interrupted";
        case UnpackEnd::Unsupported: return "packed by a method this build cannot unpack";
        case UnpackEnd::MemoryCap: return "asks more memory than the unpacking may take";
        case UnpackEnd::OutputFailed: return "the temporary folder took no more";
    }
    return "";
}

bool StoppedByCap(UnpackEnd end) {
    return end == UnpackEnd::StreamCap || end == UnpackEnd::RatioCap || end == UnpackEnd::FileCap;
}

UnpackResult UnpackStream(const FileView& source, int64_t start, int64_t available,
                          PackMethod method, const UnpackLimits& limits,
                          const UnpackOutput& output, int64_t unpackedSize) {
    const WorkspaceUse use;
    UnpackResult result;
    if (start < 0 || start > source.Size()) {
        result.end = UnpackEnd::Truncated;
        return result;
    }
    available = std::clamp<int64_t>(available, 0, source.Size() - start);
    if (!CanUnpack(method)) {
        result.end = UnpackEnd::Unsupported;
        return result;
    }
    switch (method) {
        case PackMethod::Stored: return CopyStored(source, start, available, limits, output);
#if defined(DELVARO_HAVE_ZLIB)
        case PackMethod::Deflate:
        case PackMethod::Zlib:
        case PackMethod::Gzip: return Inflate(source, start, available, method, limits, output);
#endif
#if defined(DELVARO_HAVE_BZIP2)
        case PackMethod::Bzip2: return Bunzip(source, start, available, limits, output);
#endif
#if defined(DELVARO_HAVE_LZMA)
        case PackMethod::Xz:
        case PackMethod::Lzma:
            return Unxz(source, start, available, method, limits, output, unpackedSize);
#endif
#if defined(DELVARO_HAVE_ZSTD)
        case PackMethod::Zstd: return Unzstd(source, start, available, limits, output);
#endif
#if defined(DELVARO_HAVE_LZ4)
        case PackMethod::Lz4: return Unlz4(source, start, available, limits, output);
#endif
        default: break;
    }
    (void)unpackedSize;
    return result;
}

const UnpackLimits& DetectorLimits() {
    return currentLimits != nullptr ? *currentLimits : defaultLimits;
}

DetectorLimitsScope::DetectorLimitsScope(const UnpackLimits& limits) : previous_(currentLimits) {
    currentLimits = &limits;
    ++workspaceUsers;
}
DetectorLimitsScope::~DetectorLimitsScope() {
    currentLimits = previous_;
    LeaveWorkspace();
}

}  // namespace delvaro
