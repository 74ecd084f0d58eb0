// The decoders that verification hands a find to, one per library, each built only where its
// library was found. They take the find's bytes alone and read them as a player or viewer would.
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

#ifdef DELVARO_HAVE_OPENMPT
// Loads the module, checks it was read as the format's own type and renders its first seconds.
Decoded DecodeWithOpenmpt(FormatId format, FindBytes bytes);
#endif
#ifdef DELVARO_HAVE_XMP
Decoded DecodeWithXmp(FormatId format, FindBytes bytes);
#endif
#ifdef DELVARO_HAVE_SNDFILE
// Opens the sound as the format's own container and reads every frame.
Decoded DecodeWithSndfile(FormatId format, FindBytes bytes);
#endif
#ifdef DELVARO_HAVE_VORBIS
// Reads every page and packet of every stream; a Vorbis stream's headers are decoded, and so is
// its audio for its first seconds.
Decoded DecodeOgg(FindBytes bytes);
#endif
#ifdef DELVARO_HAVE_PNG
Decoded DecodePng(FindBytes bytes);
#endif
#ifdef DELVARO_HAVE_GIF
Decoded DecodeGif(FindBytes bytes);
#endif
#ifdef DELVARO_HAVE_JPEG
Decoded DecodeJpeg(FindBytes bytes);
#endif

// The words a library gave, cut to a length that fits a report line.
std::string Brief(std::string_view words);

}  // namespace delvaro
