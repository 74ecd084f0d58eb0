// Delvaro as a library: scans a file or a byte span for the files stored inside it and saves
// what it finds. The scan, the detectors and the format table are those of the delvar program;
// a find carries the fields its JSON listing gives.
//
//   #include <delvaro/delvaro.h>
//   delvaro::lib::ScanOptions options;
//   options.types = {"mod", "xm"};
//   for (const delvaro::lib::Find& find : delvaro::lib::ScanFile("GAME.DAT", options))
//       delvaro::lib::SaveFind(find, "out");
//
// Failures are thrown as delvaro::lib::Error, whose text is the program's message. Scans and saves
// may run at the same time in different threads.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#if defined(__GNUC__)
#define DELVARO_API __attribute__((visibility("default")))
#else
#define DELVARO_API
#endif

namespace delvaro::lib {

// How well a find's header and extent were checked; lower ones are often noise.
enum class Confidence { Low, Medium, High };
// "low", "medium" or "high".
DELVARO_API const char* ConfidenceName(Confidence confidence);

struct ScanOptions {
    // Also test every position for the formats that have no signature of their own (669, FLI).
    bool extended = false;
    // A custom search for this text (at most 255 characters) in place of the formats: each find
    // runs from customOffset bytes before the text to the end of the file.
    std::string customText;
    int64_t customOffset = 0;
    // Types or extensions ("mod", "xm", ".s3m"), compared without regard to case; empty for all.
    // With excludeTypes set, the listed ones are left out instead.
    std::vector<std::string> types;
    bool excludeTypes = false;
    // Finds rated below this are left out, as in a listing of the program.
    Confidence minConfidence = Confidence::Medium;
};

struct Find {
    std::string file;       // the path as scanned; the name given for a byte span
    int64_t offset = 0;     // where the find begins
    int64_t length = 0;     // its bytes that exist in the scanned data
    std::string type;       // the format's type, as --list-types and ScanOptions::types name it
    std::string label;      // the format's label, its varying part filled in ("4 Channel MOD File")
    std::string extension;  // of a saved copy
    std::string detail;     // "Title: ..." or "Resolution: ...", UTF-8; empty for none
    Confidence confidence = Confidence::High;
    std::string reason;     // why the confidence is not high; empty when it is
};

class DELVARO_API Error : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

using FindHandler = std::function<void(const Find&)>;

// Scans the file at path, handing each find to the handler in file order.
DELVARO_API void ScanFile(const std::string& path, const ScanOptions& options,
                          const FindHandler& handler);
DELVARO_API std::vector<Find> ScanFile(const std::string& path, const ScanOptions& options = {});

// Scans bytes as if they were a file of that name; the finds' file is the name.
DELVARO_API void ScanBytes(std::span<const std::byte> bytes, const ScanOptions& options,
                           const FindHandler& handler, const std::string& name = {});
DELVARO_API std::vector<Find> ScanBytes(std::span<const std::byte> bytes,
                                        const ScanOptions& options = {},
                                        const std::string& name = {});

// Saves the find's bytes into the folder (made when missing) as <name of the scanned file>-
// <offset in hexadecimal>.<extension>, -2, -3... added when that name is taken: nothing is
// overwritten, and no partial file is left behind. Returns the path of the saved file. The first
// form reads the find's own file again; the second takes the bytes the find was found in.
DELVARO_API std::string SaveFind(const Find& find, const std::string& folder);
DELVARO_API std::string SaveFind(const Find& find, std::span<const std::byte> bytes,
                                 const std::string& folder);

// A row of the format table.
struct Format {
    std::string type;
    std::string extension;
    std::string label;   // with <n>, <TYPE> or <TEXT> where a find fills it in
    std::string family;  // "module", "song", "packed data", "sound", "picture", ...
    std::string search;  // "plain", "extended", "custom" or "copy"
    std::string length;  // how a find's length is found
};
DELVARO_API std::vector<Format> Formats();

// "Delvaro <version>".
DELVARO_API const char* Version();

}  // namespace delvaro::lib
