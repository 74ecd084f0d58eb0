#include "verify/verify.h"

#include <algorithm>
#include <cctype>
#include <vector>

#include "platform/file_services.h"
#include "verify/decoders.h"
#include "verify/isolation.h"

namespace delvaro {
namespace {

// A decoder without its case in these switches fails the build, also where warnings are not errors.
#pragma GCC diagnostic error "-Wswitch"

constexpr bool Built(Decoder decoder) {
    switch (decoder) {
        case Decoder::None: return false;
        case Decoder::MidiWalk: return MidiWalkBuilt;
        case Decoder::Openmpt: return OpenmptBuilt;
        case Decoder::Xmp: return XmpBuilt;
        case Decoder::Sndfile: return SndfileBuilt;
        case Decoder::Ogg: return VorbisBuilt;
        case Decoder::Png: return PngBuilt;
        case Decoder::Gif: return GifBuilt;
        case Decoder::Jpeg: return JpegBuilt;
    }
    return false;
}

// The decoding of the bytes; only called for a decoder that was built, so a case whose library
// is not in the build is never reached.
Decoded RunDecoder(Decoder decoder, [[maybe_unused]] FormatId format, FindBytes bytes) {
    switch (decoder) {
        case Decoder::None: break;
        case Decoder::MidiWalk: return WalkMidi(bytes);
        case Decoder::Openmpt:
#ifdef DELVARO_HAVE_OPENMPT
            return DecodeWithOpenmpt(format, bytes);
#endif
            break;
        case Decoder::Xmp:
#ifdef DELVARO_HAVE_XMP
            return DecodeWithXmp(format, bytes);
#endif
            break;
        case Decoder::Sndfile:
#ifdef DELVARO_HAVE_SNDFILE
            return DecodeWithSndfile(format, bytes);
#endif
            break;
        case Decoder::Ogg:
#ifdef DELVARO_HAVE_VORBIS
            return DecodeOgg(bytes);
#endif
            break;
        case Decoder::Png:
#ifdef DELVARO_HAVE_PNG
            return DecodePng(bytes);
#endif
            break;
        case Decoder::Gif:
#ifdef DELVARO_HAVE_GIF
            return DecodeGif(bytes);
#endif
            break;
        case Decoder::Jpeg:
#ifdef DELVARO_HAVE_JPEG
            return DecodeJpeg(bytes);
#endif
            break;
    }
    return Decoded::Reject("no decoder");
}

// What a worker runs: the format's decoder.
Decoded DecodeAsFormat(FormatId format, FindBytes bytes) {
    return RunDecoder(Format(format).decoder, format, bytes);
}

}  // namespace

std::string Brief(std::string_view words) {
    constexpr size_t Most = 72;
    std::string brief(words.substr(0, Most));
    // Trimming comes after the cut, because the cut may fall just behind a space: 71 letters, a
    // space and more words give the 71 letters. The cast is needed since isspace is undefined for
    // negative values.
    while (!brief.empty() && std::isspace(static_cast<unsigned char>(brief.back())))
        brief.pop_back();
    return brief;
}

bool VerifyAvailable() {
    for (const FormatRow& row : FormatTable) {
        if (VerifyCovers(row.id)) return true;
    }
    return false;
}

bool VerifyCovers(FormatId format) { return Built(Format(format).decoder); }

Verification VerifyFind(FormatId format, std::span<const uint8_t> bytes,
                        const VerifyBudget& budget) {
    const Decoder decoder = Format(format).decoder;
    if (!Built(decoder)) return {};
    // The walk is ours and bounded by the bytes: it needs no worker.
    if (decoder == Decoder::MidiWalk) return VerificationOf(RunDecoder(decoder, format, bytes));
    return RunIsolated(DecodeAsFormat, format, bytes, budget);
}

Verification VerifyFileRange(FormatId format, FileHandle file, int64_t offset, int64_t length,
                             const VerifyBudget& budget) {
    const Decoder decoder = Format(format).decoder;
    if (!Built(decoder)) return {};
    if (decoder == Decoder::MidiWalk) {
        std::vector<uint8_t> bytes(static_cast<size_t>(std::max<int64_t>(length, 0)));
        // The decoder never saw them: no verdict.
        if (length < 0 || ReadAt(file, bytes.data(), length, offset) != length) {
            return {std::nullopt, std::nullopt, std::string(UnreadReason)};
        }
        return VerificationOf(RunDecoder(decoder, format, bytes));
    }
    return RunIsolated(DecodeAsFormat, format, file, offset, length, budget);
}

}  // namespace delvaro
