/*
 * Decides which decoder reads a format, whether this build contains it, and how it is run on the
 * find's bytes. DecoderOf and Built are plain lookups, and both the coverage queries and
 * VerifyFind go through them, so VerifyCovers gives the same answer that VerifyFind acts on. The
 * MIDI walk runs in the calling process, while the library decoders go through RunIsolated with
 * the caller's budget. Nothing is kept between calls.
 */
#include "verify/verify.h"

#include <cctype>

#include "verify/decoders.h"
#include "verify/isolation.h"

namespace delvaro {
namespace {

// The values exist in every build, whatever libraries it has. A new library decoder needs a case
// in DecoderOf, Built and RunDecoder alike.
enum class Decoder : uint8_t { None, MidiWalk, Openmpt, Xmp, Sndfile, Ogg, Png, Gif, Jpeg };

// The decoder of each format; formats that no decoder here reads have none.
constexpr Decoder DecoderOf(FormatId format) {
    switch (format) {
        case FormatId::Mod:
        case FormatId::Stm:
        case FormatId::S3m:
        case FormatId::F669:
        case FormatId::Mtm:
        case FormatId::Amf:
        case FormatId::Dsm:
        case FormatId::Gdm:
        case FormatId::Far:
        case FormatId::Ult:
        case FormatId::Mdl:
        case FormatId::Ptm:
        case FormatId::Dmf:
        case FormatId::Psm:
        case FormatId::OldPsm:
        case FormatId::Ams:
        case FormatId::Xm:
        case FormatId::It: return Decoder::Openmpt;
        case FormatId::Fnk: return Decoder::Xmp;
        case FormatId::Midi: return Decoder::MidiWalk;
        case FormatId::Wave:
        case FormatId::Voc:
        case FormatId::Svx8:
        case FormatId::Aiff:
        case FormatId::Au:
        case FormatId::Mp3:
        case FormatId::Flac: return Decoder::Sndfile;
        case FormatId::Ogg: return Decoder::Ogg;
        case FormatId::Png: return Decoder::Png;
        case FormatId::Gif: return Decoder::Gif;
        case FormatId::Jpeg: return Decoder::Jpeg;
        // A format without a case above lands here silently, and VerifyFind then reports it as not
        // checked.
        default: return Decoder::None;
    }
}

// A decoder whose macro is undefined falls to the default: without DELVARO_HAVE_XMP, Fnk still
// maps to Xmp, but VerifyCovers(Fnk) is false.
constexpr bool Built(Decoder decoder) {
    switch (decoder) {
        case Decoder::None: return false;
#ifdef DELVARO_HAVE_MIDI_WALK
        case Decoder::MidiWalk: return true;
#endif
#ifdef DELVARO_HAVE_OPENMPT
        case Decoder::Openmpt: return true;
#endif
#ifdef DELVARO_HAVE_XMP
        case Decoder::Xmp: return true;
#endif
#ifdef DELVARO_HAVE_SNDFILE
        case Decoder::Sndfile: return true;
#endif
#ifdef DELVARO_HAVE_VORBIS
        case Decoder::Ogg: return true;
#endif
#ifdef DELVARO_HAVE_PNG
        case Decoder::Png: return true;
#endif
#ifdef DELVARO_HAVE_GIF
        case Decoder::Gif: return true;
#endif
#ifdef DELVARO_HAVE_JPEG
        case Decoder::Jpeg: return true;
#endif
        default: return false;
    }
}

// The library's decoding of the bytes; only called for a decoder that was built.
Decoded RunDecoder([[maybe_unused]] Decoder decoder, [[maybe_unused]] FormatId format,
                   [[maybe_unused]] FindBytes bytes) {
    // The guards match those in Built, so a build without a library never names its function.
    // MidiWalk has no case because VerifyFind answers it earlier.
    switch (decoder) {
#ifdef DELVARO_HAVE_OPENMPT
        case Decoder::Openmpt: return DecodeWithOpenmpt(format, bytes);
#endif
#ifdef DELVARO_HAVE_XMP
        case Decoder::Xmp: return DecodeWithXmp(format, bytes);
#endif
#ifdef DELVARO_HAVE_SNDFILE
        case Decoder::Sndfile: return DecodeWithSndfile(format, bytes);
#endif
#ifdef DELVARO_HAVE_VORBIS
        case Decoder::Ogg: return DecodeOgg(bytes);
#endif
#ifdef DELVARO_HAVE_PNG
        case Decoder::Png: return DecodePng(bytes);
#endif
#ifdef DELVARO_HAVE_GIF
        case Decoder::Gif: return DecodeGif(bytes);
#endif
#ifdef DELVARO_HAVE_JPEG
        case Decoder::Jpeg: return DecodeJpeg(bytes);
#endif
        default: return Decoded::Reject("no decoder");
    }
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

bool VerifyCovers(FormatId format) { return Built(DecoderOf(format)); }

Verification VerifyFind(FormatId format, std::span<const uint8_t> bytes,
                        const VerifyBudget& budget) {
    const Decoder decoder = DecoderOf(format);
    // An empty result leaves verified unset, which callers can tell apart from a false.
    if (!Built(decoder)) return {};
    // The walk is ours and bounded by the bytes: it needs no child.
    if (decoder == Decoder::MidiWalk) return VerificationOf(WalkMidi(bytes));
    // The lambda borrows this function's locals, so it may only run before RunIsolated returns.
    return RunIsolated([&] { return RunDecoder(decoder, format, bytes); }, budget);
}

}  // namespace delvaro
