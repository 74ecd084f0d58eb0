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
// may run at the same time in different threads. A path, a folder or a byte span's name that holds
// a NUL byte is refused: the system would take only what comes before it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <variant>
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
// The confidence of its name in any case ("High"), as --min-confidence takes it; none for
// another word.
DELVARO_API std::optional<Confidence> ParseConfidence(std::string_view word);

// What a scan looks for: the formats' signatures; with Extended, also every position for the
// formats that have no signature of their own (669, FLI); with Custom, a text in place of the
// formats, each find running from customOffset bytes before it to the end of the data; with
// PartialCopy, no scan: bytes copyBegin to copyEnd (or to the end of the data) are the one find.
struct ScanMode {
    enum class Kind { Signatures, Extended, Custom, PartialCopy };
    Kind kind = Kind::Signatures;
    std::string customText;  // 1 to 255 bytes
    int64_t customOffset = 0;
    int64_t copyBegin = 0;
    int64_t copyEnd = 0;
    bool copyToEnd = false;
};
// The mode of the program's words after a mask: "X", "!TEXT" and its offset, "#BEGIN" and its end
// or "END" (numbers decimal, or hexadecimal after $); a word that begins otherwise is the plain
// search. Throws Error with the program's message for words that make no mode.
DELVARO_API ScanMode ParseScanMode(std::string_view word, std::string_view number = {});

// Which finds a scan hands on, as the program's -t, --min-confidence, --offset and --length
// choose them.
struct FindFilter {
    // Types or extensions ("mod", "xm", ".s3m"), compared without regard to case; empty for all.
    // With excludeTypes set, the listed ones are left out instead.
    std::vector<std::string> types;
    bool excludeTypes = false;
    // Finds rated below this are left out, as in a listing of the program.
    Confidence minConfidence = Confidence::Medium;
    // Only windowLength bytes from windowStart on are scanned (the rest of the data when
    // negative); the data ends at the window's end, and only finds that begin inside it count.
    // Offsets stay those of the whole data.
    int64_t windowStart = 0;
    int64_t windowLength = -1;
    // Finds that lie wholly inside an earlier find handed on (a movie's frames, a picture's
    // thumbnail) are handed on too, each with Find::inside, as the program's --nested lists
    // them; left out by default.
    bool nested = false;
};

// A scan's filter and mode. The filter's fields are reached as the options' own (options.types),
// as callers written before it name them; a designated initialiser names the base instead
// (ScanOptions{{.types = {"mod"}}}), and the library's interface version is 3 from this layout on
// (4 from the depth and Find::within on).
struct ScanOptions : FindFilter {
    ScanMode mode;
    // Compressed data (zip members, gzip members, zlib streams, ...) is unpacked and its bytes
    // scanned in turn to this depth, 0 to 16 (0: the data only as it lies), as the program's
    // --depth; each stream's output and all of the data's streams together stop at maxUnpacked
    // bytes, and a stream past 16 MiB at maxRatio times the packed bytes it read.
    int depth = 3;
    int64_t maxUnpacked = int64_t{4} << 30;
    int64_t maxRatio = 1000;
    // The extended and the custom search as they were given before ScanMode: taken where mode is
    // left at the plain search, and refused beside another mode.
    bool extended = false;
    std::string customText;
    int64_t customOffset = 0;
};

// What a scanned file was when the scan opened it, so that a later save can tell that it still
// is: a file rewritten, cut, grown or put in its place since differs in one of these.
struct FileIdentity {
    uint64_t device = 0;
    uint64_t inode = 0;
    int64_t size = 0;
    int64_t modified = 0;  // nanoseconds since 1970
    int64_t changed = 0;   // of the inode's status, nanoseconds since 1970
    bool operator==(const FileIdentity&) const = default;
};

// One step of the way to a find inside compressed data: the compressed find it lies in, and
// the stream of it that was unpacked.
struct WithinLink {
    int64_t offset = 0;  // where the compressed find begins, in the data around it
    std::string format;  // "zip", "gzip", "zlib", ...
    std::string member;  // the member's name as stored; empty for a stream of no name
    // Where the stream's packed bytes lie in the data around it, how they are packed ("stored",
    // "deflate", ...) and what they unpacked to: a save unpacks them again.
    int64_t packedOffset = 0;
    int64_t packedLength = -1;  // -1: up to where the stream ends
    std::string method;
    int64_t unpackedLength = 0;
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
    // The offset of the innermost find handed on that this one lies wholly inside (with
    // FindFilter::nested); none for a file of its own.
    std::optional<int64_t> inside;
    // The scanned file's identity, checked by SaveFind before it writes; none for a byte span.
    std::optional<FileIdentity> identity;
    // Inside compressed data: the way there from the scanned data, outermost first; offset,
    // length and inside are then those of the innermost unpacked stream. Empty for a find that
    // lies in the data as it is.
    std::vector<WithinLink> within;
};

class DELVARO_API Error : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};
// A scan or a save that the caller's stop ended; a save so ended leaves no file.
class DELVARO_API Interrupted : public Error {
public:
    using Error::Error;
};

// Asked now and then while a scan reads (after every 32 KiB scanned, and in a detector's long
// walk) and while a save copies (after every 32 KiB); true ends the work with Interrupted. It is
// called in the thread that scans or saves.
using StopQuery = std::function<bool()>;

// One field of a find's line of the program's JSON listing, in the listing's order: its key and
// its value (text in UTF-8, each byte sequence that is none a replacement character).
struct FindField {
    std::string key;
    std::variant<std::nullptr_t, bool, int64_t, double, std::string> value;
};
DELVARO_API std::vector<FindField> FindFields(const Find& find);
// The find as a line of `delvar --list --json` gives it, without the line's end.
DELVARO_API std::string FindJson(const Find& find);

using FindHandler = std::function<void(const Find&)>;

// Scans the file at path, handing each find to the handler in file order. A partial copy hands
// its range as the one find (cut at the end of the data), of type "$$$".
DELVARO_API void ScanFile(const std::string& path, const ScanOptions& options,
                          const FindHandler& handler);
DELVARO_API std::vector<Find> ScanFile(const std::string& path, const ScanOptions& options = {});
// The same, with the caller's stop asked as it goes.
DELVARO_API void ScanFile(const std::string& path, const ScanOptions& options,
                          const FindHandler& handler, const StopQuery& stop);

// The part of that scan that the positions from begin up to end (the end of the data where
// negative) hold, so that many workers can scan one file: each find belongs to the range that
// holds the position it was found at (its walks read on past end, as the whole scan's do, and
// first learn from the 16 MiB before begin what the whole scan had learned there), and the finds
// of ranges that follow one another are, in their order, those of the whole scan. A find inside
// a find of an earlier range is left out, or handed on with its inside, as the whole scan does,
// where that host begins in the 16 MiB before begin. Only a host that began further back (an
// atom of a long movie, a picture deep in a large archive) is unknown to the range: the finds
// inside it may be handed on as files of their own, and a caller that wants the whole scan's
// listing leaves out each find that lies wholly inside an earlier range's find handed on (its
// offset and length inside the other's) and rated no higher. begin and end in whole multiples
// of 32768 from the window's start give the whole scan's chunks exactly; others are taken as
// they are.
DELVARO_API void ScanFile(const std::string& path, int64_t begin, int64_t end,
                          const ScanOptions& options, const FindHandler& handler);
DELVARO_API std::vector<Find> ScanFile(const std::string& path, int64_t begin, int64_t end,
                                       const ScanOptions& options = {});
// The same, with the caller's stop asked as it goes.
DELVARO_API void ScanFile(const std::string& path, int64_t begin, int64_t end,
                          const ScanOptions& options, const FindHandler& handler,
                          const StopQuery& stop);

// Scans bytes as if they were a file of that name; the finds' file is the name.
DELVARO_API void ScanBytes(std::span<const std::byte> bytes, const ScanOptions& options,
                           const FindHandler& handler, const std::string& name = {});
DELVARO_API std::vector<Find> ScanBytes(std::span<const std::byte> bytes,
                                        const ScanOptions& options = {},
                                        const std::string& name = {});
DELVARO_API void ScanBytes(std::span<const std::byte> bytes, const ScanOptions& options,
                           const FindHandler& handler, const std::string& name,
                           const StopQuery& stop);

// Saves the find's bytes into the folder (made when missing) as <name of the scanned file>-
// <offset in hexadecimal>.<extension>, -2, -3... added when that name is taken: nothing is
// overwritten, and no partial file is left behind. Returns the path of the saved file. The first
// form reads the find's own file again: one that no longer holds the find's whole range, or that
// differs from its identity (rewritten, cut or replaced since the scan), is an error and nothing
// is written. The second takes the bytes the find was found in. A find inside compressed data is
// saved as its unpacked bytes, its streams unpacked again. The forms with a stop ask it during
// the copy.
DELVARO_API std::string SaveFind(const Find& find, const std::string& folder);
DELVARO_API std::string SaveFind(const Find& find, std::span<const std::byte> bytes,
                                 const std::string& folder);
DELVARO_API std::string SaveFind(const Find& find, const std::string& folder,
                                 const StopQuery& stop);
DELVARO_API std::string SaveFind(const Find& find, std::span<const std::byte> bytes,
                                 const std::string& folder, const StopQuery& stop);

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
