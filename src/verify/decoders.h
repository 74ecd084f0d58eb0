// The decoders that verification hands a find to, one per library, each built only where its
// library was found (its XxxBuilt says whether it was). They take the find's bytes alone and read
// them as a player or viewer would.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "detect/formats.h"

namespace delvaro {

// What a decoder made of the bytes: read as a real file or not, and why not.
struct Decoded {
    bool accepted = false;
    std::optional<double> duration;  // seconds
    std::string why;                 // the decoder's own words for a rejection, short

    static Decoded Accept(std::optional<double> duration = {}) { return {true, duration, {}}; }
    static Decoded Reject(std::string why) { return {false, {}, std::move(why)}; }
};

using FindBytes = std::span<const uint8_t>;

// Our own walk: header, every event of every track, end-of-track; the duration from the tempo map.
Decoded WalkMidi(FindBytes bytes);
#ifdef DELVARO_HAVE_MIDI_WALK
inline constexpr bool MidiWalkBuilt = true;
#else
inline constexpr bool MidiWalkBuilt = false;
#endif

#ifdef DELVARO_HAVE_OPENMPT
inline constexpr bool OpenmptBuilt = true;
// Loads the module, checks it was read as the format's own type and renders its first seconds.
Decoded DecodeWithOpenmpt(FormatId format, FindBytes bytes);
#else
inline constexpr bool OpenmptBuilt = false;
#endif
#ifdef DELVARO_HAVE_XMP
inline constexpr bool XmpBuilt = true;
Decoded DecodeWithXmp(FormatId format, FindBytes bytes);
#else
inline constexpr bool XmpBuilt = false;
#endif
#ifdef DELVARO_HAVE_SNDFILE
inline constexpr bool SndfileBuilt = true;
// Opens the sound as the format's own container and reads every frame.
Decoded DecodeWithSndfile(FormatId format, FindBytes bytes);
#else
inline constexpr bool SndfileBuilt = false;
#endif
#ifdef DELVARO_HAVE_VORBIS
inline constexpr bool VorbisBuilt = true;
// Reads every page and packet of every stream; a Vorbis stream's headers are decoded, and so is
// its audio for its first seconds.
Decoded DecodeOgg(FindBytes bytes);
#else
inline constexpr bool VorbisBuilt = false;
#endif
#ifdef DELVARO_HAVE_PNG
inline constexpr bool PngBuilt = true;
Decoded DecodePng(FindBytes bytes);
#else
inline constexpr bool PngBuilt = false;
#endif
#ifdef DELVARO_HAVE_GIF
inline constexpr bool GifBuilt = true;
Decoded DecodeGif(FindBytes bytes);
#else
inline constexpr bool GifBuilt = false;
#endif
#ifdef DELVARO_HAVE_JPEG
inline constexpr bool JpegBuilt = true;
Decoded DecodeJpeg(FindBytes bytes);
#else
inline constexpr bool JpegBuilt = false;
#endif

// The words a library gave, cut to a length that fits a report line.
std::string Brief(std::string_view words);

}  // namespace delvaro
