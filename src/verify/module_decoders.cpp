// Tracker modules: libopenmpt for the formats it reads, libxmp for FunkTracker, which it does not.
// Either loads the module from memory (it reads nothing else), is asked the type it read it as,
// which must be the find's own, and renders the first seconds, where a broken module shows.
#include <algorithm>
#include <array>
#include <cctype>
#include <new>
#include <string>
#include <vector>

#include "verify/decoders.h"

#ifdef DELVARO_HAVE_OPENMPT
#include <libopenmpt/libopenmpt.h>
#endif
#ifdef DELVARO_HAVE_XMP
#include <xmp.h>
#endif

namespace delvaro {

[[maybe_unused]] constexpr int RenderRate = 22050;
[[maybe_unused]] constexpr int RenderSeconds = 4;

#ifdef DELVARO_HAVE_OPENMPT
namespace {

// The type libopenmpt names a module of the format by: its extension in small letters, and the
// variants of the same file format its writers made.
bool OpenmptTypeFits(FormatId format, std::string_view type) {
    std::string own(Format(format).extension);
    std::transform(own.begin(), own.end(), own.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (type == own) return true;
    return (format == FormatId::It && type == "mptm") || (format == FormatId::Xm && type == "oxm");
}

std::string OpenmptText(const char* text) {
    std::string copy = text != nullptr ? text : "";
    openmpt_free_string(text);
    return copy;
}

}  // namespace

Decoded DecodeWithOpenmpt(FormatId format, FindBytes bytes) {
    int error = 0;
    const char* message = nullptr;
    openmpt_module* module = openmpt_module_create_from_memory2(
        bytes.data(), bytes.size(), openmpt_log_func_silent, nullptr, openmpt_error_func_ignore,
        nullptr, &error, &message, nullptr);
    const std::string words = OpenmptText(message);
    if (module == nullptr) return Decoded::Reject(Brief(words.empty() ? "not a module" : words));
    const std::string type = OpenmptText(openmpt_module_get_metadata(module, "type"));
    if (!OpenmptTypeFits(format, type)) {
        openmpt_module_destroy(module);
        return Decoded::Reject("read as a module of type " + Brief(type));
    }
    const double seconds = openmpt_module_get_duration_seconds(module);
    std::vector<int16_t> frames(RenderRate);
    for (int second = 0; second < RenderSeconds; ++second) {
        if (openmpt_module_read_mono(module, RenderRate, frames.size(), frames.data()) == 0) break;
    }
    openmpt_module_destroy(module);
    return Decoded::Accept(seconds);
}
#endif

#ifdef DELVARO_HAVE_XMP
namespace {

// The type libxmp names the module by begins with the tracker's name.
bool XmpTypeFits(FormatId format, std::string_view type) {
    return format == FormatId::Fnk && type.starts_with("Funktracker");
}

}  // namespace

Decoded DecodeWithXmp(FormatId format, FindBytes bytes) {
    xmp_context context = xmp_create_context();
    if (context == nullptr) throw std::bad_alloc();
    const int loaded =
        xmp_load_module_from_memory(context, bytes.data(), static_cast<long>(bytes.size()));
    if (loaded != 0) {
        xmp_free_context(context);
        return Decoded::Reject(loaded == -XMP_ERROR_FORMAT ? "not a module"
                                                           : "a module it cannot load");
    }
    xmp_module_info info;
    xmp_get_module_info(context, &info);
    const std::string type = info.mod != nullptr ? info.mod->type : "";
    Decoded decoded = Decoded::Reject("read as a module of type " + Brief(type));
    if (XmpTypeFits(format, type)) {
        decoded = Decoded::Reject("a module it cannot play");
        if (xmp_start_player(context, RenderRate, XMP_FORMAT_MONO) == 0) {
            xmp_frame_info frame;
            xmp_get_frame_info(context, &frame);
            std::vector<int16_t> buffer(RenderRate);
            for (int second = 0; second < RenderSeconds; ++second) {
                const int size = static_cast<int>(buffer.size() * sizeof buffer[0]);
                if (xmp_play_buffer(context, buffer.data(), size, 1) != 0) break;
            }
            xmp_end_player(context);
            decoded = Decoded::Accept(frame.total_time / 1000.0);
        }
    }
    xmp_release_module(context);
    xmp_free_context(context);
    return decoded;
}
#endif

}  // namespace delvaro
