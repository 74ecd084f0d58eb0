#include "unpack/unpack_stream.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include "platform/program_services.h"

#if defined(DELVARO_HAVE_ZLIB)
#include <zlib.h>
#endif

namespace delvaro {

namespace {

constexpr int64_t OutputBlock = 65536;
constexpr int64_t AskEvery = int64_t{256} << 10;

const UnpackLimits defaultLimits;
thread_local const UnpackLimits* currentLimits = nullptr;

// Counts the output against the caps and hands it on; false with the result's end set where the
// unpacking must stop.
class OutputGate {
public:
    OutputGate(const UnpackLimits& limits, const UnpackOutput& output, UnpackResult& result)
        : limits_(limits), output_(output), result_(result) {}

    bool Pass(const uint8_t* bytes, int64_t count, int64_t consumedSoFar) {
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
        if (capped != UnpackEnd::Whole) {
            result_.end = capped;
            return false;
        }
        if (result_.produced > UnpackLimits::RatioFloor &&
            result_.produced / std::max<int64_t>(consumedSoFar, 1) >= limits_.maxRatio) {
            result_.end = UnpackEnd::RatioCap;
            return false;
        }
        sinceAsked_ += take;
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
};

thread_local std::unique_ptr<uint8_t[]> outputBuffer;
uint8_t* OutputBuffer() {
    if (!outputBuffer) outputBuffer = std::make_unique_for_overwrite<uint8_t[]>(OutputBlock);
    return outputBuffer.get();
}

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
    result.end = UnpackEnd::Whole;
    return result;
}

#if defined(DELVARO_HAVE_ZLIB)
// One inflater a thread, reset for each stream: a candidate in random bytes costs no allocation.
struct Inflater {
    z_stream z{};
    bool ready = false;
    Inflater() { ready = inflateInit2(&z, 15) == Z_OK; }
    ~Inflater() {
        if (ready) inflateEnd(&z);
    }
};
thread_local Inflater inflater;

UnpackResult Inflate(const FileView& source, int64_t start, int64_t available, PackMethod method,
                     const UnpackLimits& limits, const UnpackOutput& output) {
    UnpackResult result;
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
            result.end = UnpackEnd::Whole;
            return result;
        }
        if (code == Z_DATA_ERROR && z.msg != nullptr &&
            (std::strcmp(z.msg, "incorrect data check") == 0 ||
             std::strcmp(z.msg, "incorrect length check") == 0)) {
            result.consumed = consumed;
            result.end = UnpackEnd::BadCheck;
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
        case PackMethod::Unsupported: return false;
    }
    return false;
}

std::string_view MethodName(PackMethod method) {
    switch (method) {
        case PackMethod::Stored: return "stored";
        case PackMethod::Deflate: return "deflate";
        case PackMethod::Zlib: return "zlib";
        case PackMethod::Gzip: return "gzip";
        case PackMethod::Unsupported: return "unsupported";
    }
    return "unsupported";
}

std::optional<PackMethod> MethodNamed(std::string_view name) {
    for (const PackMethod method : {PackMethod::Stored, PackMethod::Deflate, PackMethod::Zlib,
                                    PackMethod::Gzip}) {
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
        case UnpackEnd::Unsupported:
            return CanUnpack(PackMethod::Deflate)
                       ? "packed by a method this build cannot unpack"
                       : "not unpacked: this build has no zlib";
        case UnpackEnd::OutputFailed: return "the temporary folder took no more";
    }
    return "";
}

bool StoppedByCap(UnpackEnd end) {
    return end == UnpackEnd::StreamCap || end == UnpackEnd::RatioCap || end == UnpackEnd::FileCap;
}

UnpackResult UnpackStream(const FileView& source, int64_t start, int64_t available,
                          PackMethod method, const UnpackLimits& limits,
                          const UnpackOutput& output) {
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
    if (method == PackMethod::Stored) return CopyStored(source, start, available, limits, output);
#if defined(DELVARO_HAVE_ZLIB)
    return Inflate(source, start, available, method, limits, output);
#else
    return result;
#endif
}

const UnpackLimits& DetectorLimits() {
    return currentLimits != nullptr ? *currentLimits : defaultLimits;
}

DetectorLimitsScope::DetectorLimitsScope(const UnpackLimits& limits) : previous_(currentLimits) {
    currentLimits = &limits;
}
DetectorLimitsScope::~DetectorLimitsScope() { currentLimits = previous_; }

}  // namespace delvaro
