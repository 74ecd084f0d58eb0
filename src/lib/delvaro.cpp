// The library's face: the public types filled from the scan's own, and nothing of the scan's
// internals in the public header.
#include "delvaro/delvaro.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <exception>
#include <filesystem>
#include <limits>
#include <string_view>
#include <system_error>
#include <utility>

#include "detect/formats.h"
#include "extract/batch_console.h"
#include "extract/find_filter.h"
#include "extract/find_sink.h"
#include "extract/copy_range.h"
#include "extract/find_writers.h"
#include "extract/nested_finds.h"
#include "platform/file_services.h"
#include "scan/custom_search.h"
#include "scan/file_loop.h"
#include "scan/mode_words.h"
#include "scan/scan_file.h"
#include "scan/scan_state.h"
#include "scan/version.h"
#include "unpack/inner_scan.h"
#include "unpack/stream_nesting.h"
#include "unpack/unpacked_source.h"

namespace delvaro::lib {

namespace {

// A value outside the three enumerators, such as a cast integer, falls past the switch and counts
// as High, so as a minimum it lets the fewest finds through.
delvaro::Confidence Internal(Confidence level) {
    switch (level) {
        case Confidence::Low: return delvaro::Confidence::Low;
        case Confidence::Medium: return delvaro::Confidence::Medium;
        case Confidence::High: return delvaro::Confidence::High;
    }
    return delvaro::Confidence::High;
}

Confidence Public(delvaro::Confidence level) {
    switch (level) {
        case delvaro::Confidence::Low: return Confidence::Low;
        case delvaro::Confidence::Medium: return Confidence::Medium;
        case delvaro::Confidence::High: return Confidence::High;
    }
    return Confidence::High;
}

// The mode of the options, checked as the mode words are; the older fields where mode is plain.
delvaro::ScanMode Internal(const ScanOptions& options) {
    const bool older = options.extended || !options.customText.empty();
    if (older && options.mode.kind != ScanMode::Kind::Signatures) {
        throw Error("the mode is given by ScanOptions::mode or by extended and customText, not both");
    }
    if (!options.customText.empty() && options.extended) {
        throw Error("a custom search and the extended search cannot be combined");
    }
    ScanMode given = options.mode;
    if (options.extended) given.kind = ScanMode::Kind::Extended;
    if (!options.customText.empty()) {
        given.kind = ScanMode::Kind::Custom;
        given.customText = options.customText;
        given.customOffset = options.customOffset;
    }
    delvaro::ScanMode mode;
    switch (given.kind) {
        case ScanMode::Kind::Signatures: break;
        case ScanMode::Kind::Extended: mode.kind = delvaro::ScanMode::Extended; break;
        case ScanMode::Kind::Custom:
            if (given.customText.empty() || given.customText.size() > 255) {
                throw Error("a custom search needs a text of 1 to 255 characters");
            }
            if (given.customOffset < 0) throw Error("a custom search's offset cannot be negative");
            mode.kind = delvaro::ScanMode::Custom;
            mode.customText = given.customText;
            mode.customOffset = given.customOffset;
            break;
        case ScanMode::Kind::PartialCopy:
            if (given.copyBegin < 0) throw Error("a partial copy's begin cannot be negative");
            if (!given.copyToEnd && given.copyEnd < given.copyBegin) {
                throw Error("a partial copy's end lies before its begin");
            }
            mode.kind = delvaro::ScanMode::PartialCopy;
            mode.copyBegin = given.copyBegin;
            mode.copyEnd = given.copyEnd;
            mode.copyToEnd = given.copyToEnd;
            break;
    }
    return mode;
}

// The filter of the options, its types as a type list of the command line takes them (a leading
// point is no part of one).
delvaro::FindFilter Internal(const FindFilter& given, const delvaro::ScanMode& mode) {
    delvaro::FindFilter filter;
    for (std::string type : given.types) {
        if (!type.empty() && type.front() == '.') type.erase(0, 1);
        if (!IsKnownType(type)) throw Error("unknown type " + type);
        filter.types.push_back(std::move(type));
    }
    filter.excludeTypes = given.excludeTypes;
    filter.minConfidence = Internal(given.minConfidence);
    if (given.windowStart < 0) throw Error("a window's start cannot be negative");
    filter.windowStart = given.windowStart;
    filter.windowLength = given.windowLength;
    filter.nested = given.nested;
    if (filter.Windowed() && mode.kind == delvaro::ScanMode::PartialCopy) {
        throw Error("a window chooses what is scanned; a partial copy gives its own range");
    }
    return filter;
}

// What one call scans for, and the settings its scanner takes.
struct Request {
    explicit Request(const ScanOptions& options)
        : mode(Internal(options)), filter(Internal(options, mode)) {
        settings.mode = mode;
        settings.Filter(filter);
        if (options.depth < 0 || options.depth > 16) throw Error("the depth takes 0 to 16");
        if (options.maxUnpacked < 1) throw Error("the unpacked bytes' cap must be 1 or more");
        if (options.maxRatio < 1) throw Error("the ratio cap must be 1 or more");
        settings.unpackDepth = options.depth;
        settings.maxUnpacked = options.maxUnpacked;
        settings.maxRatio = options.maxRatio;
    }
    delvaro::ScanMode mode;
    delvaro::FindFilter filter;
    ScanSettings settings;
};

// The compressed format of its name in a chain ("zip"), as CompressedName gives it.
std::optional<FormatId> CompressedNamed(const std::string& name) {
    for (const FormatRow& row : FormatTable) {
        if (row.family == FormatFamily::Compressed && CompressedName(row.id) == name) return row.id;
    }
    return {};
}

std::vector<WithinLink> PublicChain(const std::vector<delvaro::WithinLink>& chain) {
    std::vector<WithinLink> links;
    for (const delvaro::WithinLink& given : chain) {
        WithinLink link;
        link.offset = given.offset;
        link.format = CompressedName(given.format);
        link.member = given.member;
        link.packedOffset = given.dataStart;
        link.packedLength = given.dataLength;
        link.method = std::string(MethodName(static_cast<PackMethod>(given.method)));
        link.unpackedLength = given.unpackedSize;
        links.push_back(std::move(link));
    }
    return links;
}

// A chain as a caller gives it back; one that names no format or method of ours is refused
// rather than unpacked as something else.
std::vector<delvaro::WithinLink> InternalChain(const std::vector<WithinLink>& chain) {
    std::vector<delvaro::WithinLink> links;
    for (const WithinLink& given : chain) {
        const std::optional<FormatId> format = CompressedNamed(given.format);
        const std::optional<PackMethod> method = MethodNamed(given.method);
        if (!format || !method || given.offset < 0 || given.packedOffset < 0 ||
            given.packedLength < -1 || given.unpackedLength < 0) {
            throw Error("the find's chain names no stream that can be unpacked");
        }
        delvaro::WithinLink link;
        link.offset = given.offset;
        link.format = *format;
        link.member = given.member;
        link.dataStart = given.packedOffset;
        link.dataLength = given.packedLength;
        link.method = static_cast<uint8_t>(*method);
        link.unpackedSize = given.unpackedLength;
        links.push_back(std::move(link));
    }
    return links;
}

Find PublicFind(const FindFacts& facts, FormatId format) {
    Find find;
    find.file = facts.file;
    find.offset = facts.offset;
    find.length = facts.length;
    find.type = std::string(delvaro::Format(format).type);
    find.label = facts.format;
    find.extension = facts.extension;
    find.detail = facts.detail;
    find.confidence = Public(facts.confidence);
    find.reason = facts.reason;
    find.inside = facts.inside;
    find.within = PublicChain(facts.within);
    return find;
}

FindFacts FactsOfPublic(const Find& find) {
    FindFacts facts;
    facts.file = find.file;
    facts.offset = find.offset;
    facts.length = find.length;
    facts.format = find.label;
    facts.extension = find.extension;
    facts.detail = find.detail;
    facts.confidence = Internal(find.confidence);
    facts.reason = find.reason;
    facts.inside = find.inside;
    facts.within = InternalChain(find.within);
    return facts;
}

// The caller's stop as the scan's and the copy's token. A stop that throws ends the work as
// one that says yes, its exception thrown again once the scan's handles are closed.
class QueryStop final : public StopCheck {
public:
    explicit QueryStop(const StopQuery& query) : query_(query) {}
    bool StopRequested() override {
        if (failure_) return true;
        try {
            return query_();
        } catch (...) {
            failure_ = std::current_exception();
            return true;
        }
    }
    // None where the caller gave no stop: the token of the scan's own then serves.
    StopCheck* Token() { return query_ ? this : nullptr; }
    void RethrowFailure() const {
        if (failure_) std::rethrow_exception(failure_);
    }

private:
    const StopQuery& query_;
    std::exception_ptr failure_;
};

// A NUL ends a name for the system: "dir\0elsewhere" would be taken as "dir".
void RefuseNul(const std::string& path, const char* what) {
    if (path.find('\0') != std::string::npos) {
        throw Error(std::string(what) + " holds a NUL byte, which no file name can");
    }
}

int64_t Nanoseconds(const struct timespec& time) {
    constexpr int64_t PerSecond = 1000000000;
    constexpr int64_t Max = std::numeric_limits<int64_t>::max();
    constexpr int64_t Min = std::numeric_limits<int64_t>::min();
    const auto seconds = static_cast<int64_t>(time.tv_sec);
    if (seconds > Max / PerSecond - 1) return Max;
    if (seconds < Min / PerSecond + 1) return Min;
    return seconds * PerSecond + static_cast<int64_t>(time.tv_nsec);
}

FileIdentity IdentityOf(const struct stat& info) {
    return FileIdentity{static_cast<uint64_t>(info.st_dev), static_cast<uint64_t>(info.st_ino),
                        static_cast<int64_t>(info.st_size), Nanoseconds(info.st_mtim),
                        Nanoseconds(info.st_ctim)};
}

// Takes the scan's finds as a listing of the program takes them: the types and the confidence
// chosen, the range cut at the end of the data. A handler that throws gets no more finds; its
// exception is thrown again once the scan is over, so that the scan's handles are closed first.
class HandlerSink final : public FindSink {
public:
    HandlerSink(const delvaro::FindFilter& filter, const FindHandler& handler)
        : handler_(handler), minimum_(filter.minConfidence), wanted_(filter.Formats()),
          nested_(filter.nested) {}

    void Offer(const delvaro::Find& find, int64_t, const ScannedFile& file) override {
        Take(find, file, true);
    }
    // The range asked for is no part of another find.
    void Copy(const delvaro::Find& find, const ScannedFile& file) override {
        Take(find, file, false);
    }
    void BeginFile(const ScannedFile&) override { nested_.BeginFile(); }
    // Takes the finds before a range that its walks learn from: they host the range's finds as
    // they did in the whole scan, and are not handed on (the earlier range hands them on).
    FindSink& Learner() { return learner_; }
    // The scanned file's identity, which every find carries.
    void SetIdentity(const FileIdentity& identity) { identity_ = identity; }

    void RethrowFailure() const {
        if (failure_) std::rethrow_exception(failure_);
    }

private:
    void Take(const delvaro::Find& found, const ScannedFile& file, bool nestable) {
        if (failure_ || !wanted_.Has(found.format) || found.confidence < minimum_) return;
        // A find inside compressed data is judged among the finds of its own stream.
        NestedFinds& nested = nested_.Of(found.within);
        const NestedFinds::Verdict nesting =
            nestable ? nested.Judge(found) : NestedFinds::Verdict{};
        if (!nesting.listed) return;
        if (nestable) nested.Host(found);
        FindFacts facts = FactsOf(found, file);
        facts.inside = nesting.inside;
        try {
            Find find = PublicFind(facts, found.format);
            find.identity = identity_;
            handler_(find);
        } catch (...) {
            failure_ = std::current_exception();
        }
    }

    void Learn(const delvaro::Find& found) {
        if (!wanted_.Has(found.format) || found.confidence < minimum_) return;
        NestedFinds& nested = nested_.Of(found.within);
        if (nested.Judge(found).listed) nested.Host(found);
    }
    struct Learned final : FindSink {
        explicit Learned(HandlerSink& owner) : owner_(owner) {}
        void Offer(const delvaro::Find& find, int64_t, const ScannedFile&) override {
            owner_.Learn(find);
        }
        void Copy(const delvaro::Find&, const ScannedFile&) override {}
        HandlerSink& owner_;
    };

    const FindHandler& handler_;
    delvaro::Confidence minimum_;
    FormatSet wanted_;
    NestingByStream nested_;
    Learned learner_{*this};
    std::optional<FileIdentity> identity_;
    std::exception_ptr failure_;
};

// Joins without doubling a slash: "out" and "out/" both give "out/name", and "/" gives "/name". An
// empty folder or "." leaves the bare name.
std::string OutputPath(const std::string& folder, const std::string& name) {
    if (folder.empty() || folder == ".") return name;
    return folder.back() == '/' ? folder + name : folder + "/" + name;
}

void PrepareFolder(const std::string& folder) {
    if (folder.empty()) return;
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    std::error_code lookError;
    // This look decides, not the result of the creation: a folder that is there by now is good
    // enough, whoever made it. The creation's error is preferred for the message, since it tells
    // why the folder is missing.
    if (std::filesystem::is_directory(folder, lookError)) return;
    if (!error) error = lookError;
    throw Error("cannot create the output directory " + folder +
                (error ? ": " + error.message() : std::string()));
}

// Tries the find's offset names in turn until one is free; copy writes under a name and says how.
// The names are bounded: a folder where every name looks taken must end in an error, not a spin.
template <class CopyTo>
std::string SaveUnderFreeName(const Find& find, const std::string& folder, CopyTo copy) {
    RefuseNul(folder, "the folder");
    RefuseNul(find.file, "the find's file name");
    PrepareFolder(folder);
    constexpr int Attempts = 100000;
    for (int attempt = 1; attempt <= Attempts; ++attempt) {
        // Bytes scanned without a name still need one for their finds.
        const std::string name = OutputPath(
            folder, OffsetName(find.file.empty() ? "bytes" : find.file, find.offset, attempt,
                               find.extension));
        if (NameTaken(name)) continue;
        switch (copy(name)) {
            case CopyResult::Saved: return name;
            case CopyResult::CannotCreate:
                // Taken between the look and the create: the next name is as good.
                if (NameTaken(name)) continue;
                throw Error("cannot create " + name);
            case CopyResult::NoSpace: throw Error("not enough free space for " + name);
            case CopyResult::WriteError:
                throw Error("write failed (disk full?); " + name + " not saved");
            case CopyResult::ReadError: throw Error("read error; " + name + " not saved");
            case CopyResult::Interrupted: throw Interrupted("interrupted; " + name + " not saved");
        }
    }
    const std::string first =
        OffsetName(find.file.empty() ? "bytes" : find.file, find.offset, 1, find.extension);
    throw Error("no free name in " + (folder.empty() ? std::string(".") : folder) + " for " +
                first + " after " + std::to_string(Attempts) + " names");
}

// Whether the file open for a save still holds the find as the scan saw it: its whole range,
// and the identity the scan took. Throws where not, before anything is written.
void CheckStillTheFind(const Find& find, FileHandle handle) {
    struct stat info {};
    if (::fstat(handle, &info) != 0) {
        throw Error(FailureText(find.file, ScanFailure::Unreadable, errno));
    }
    const auto size = static_cast<int64_t>(info.st_size);
    // A find inside compressed data is read from the packed stream of its outermost link.
    int64_t offset = find.offset, length = find.length;
    if (!find.within.empty()) {
        offset = find.within.front().packedOffset;
        length = std::max<int64_t>(find.within.front().packedLength, 0);
    }
    if (offset < 0 || length < 0 || offset > size || length > size - offset) {
        throw Error(find.file + " now holds " + std::to_string(size) + " bytes, too few for the " +
                    std::to_string(length) + " bytes of the find at " + std::to_string(offset) +
                    "; nothing saved");
    }
    if (find.identity && *find.identity != IdentityOf(info)) {
        throw Error(find.file + " has changed since it was scanned; nothing saved");
    }
}

const char* FamilyName(FormatFamily family) {
    switch (family) {
        case FormatFamily::Module: return "module";
        case FormatFamily::Song: return "song";
        case FormatFamily::PackedData: return "packed data";
        case FormatFamily::Compressed: return "compressed";
        case FormatFamily::Sound: return "sound";
        case FormatFamily::Picture: return "picture";
        case FormatFamily::Animation: return "animation";
        case FormatFamily::Container: return "container";
        case FormatFamily::Mode: return "mode";
    }
    return "";
}

}  // namespace

const char* ConfidenceName(Confidence confidence) {
    return delvaro::ConfidenceName(Internal(confidence)).data();
}

std::optional<Confidence> ParseConfidence(std::string_view word) {
    const std::optional<delvaro::Confidence> level = delvaro::ParseConfidence(word);
    if (!level) return {};
    return Public(*level);
}

ScanMode ParseScanMode(std::string_view word, std::string_view number) {
    const ParsedMode parsed = ParseModeWords(word, number);
    if (!parsed.error.empty()) throw Error(parsed.error);
    ScanMode mode;
    switch (parsed.mode.kind) {
        case delvaro::ScanMode::Signatures: mode.kind = ScanMode::Kind::Signatures; break;
        case delvaro::ScanMode::Extended: mode.kind = ScanMode::Kind::Extended; break;
        case delvaro::ScanMode::Custom: mode.kind = ScanMode::Kind::Custom; break;
        case delvaro::ScanMode::PartialCopy: mode.kind = ScanMode::Kind::PartialCopy; break;
    }
    mode.customText = parsed.mode.customText;
    mode.customOffset = parsed.mode.customOffset;
    mode.copyBegin = parsed.mode.copyBegin;
    mode.copyEnd = parsed.mode.copyEnd;
    mode.copyToEnd = parsed.mode.copyToEnd;
    return mode;
}

std::vector<FindField> FindFields(const Find& find) {
    std::vector<FindField> fields;
    for (RowField& field : FindRow(FactsOfPublic(find))) {
        if (std::string* text = std::get_if<std::string>(&field.value)) *text = ValidUtf8(*text);
        fields.push_back(FindField{
            field.key,
            std::visit([](auto& value) -> decltype(FindField::value) { return std::move(value); },
                       field.value)});
    }
    return fields;
}

std::string FindJson(const Find& find) { return delvaro::FindJson(FactsOfPublic(find)); }

void ScanFile(const std::string& path, const ScanOptions& options, const FindHandler& handler) {
    ScanFile(path, 0, -1, options, handler, StopQuery());
}

void ScanFile(const std::string& path, const ScanOptions& options, const FindHandler& handler,
              const StopQuery& stopQuery) {
    ScanFile(path, 0, -1, options, handler, stopQuery);
}

void ScanFile(const std::string& path, int64_t begin, int64_t end, const ScanOptions& options,
              const FindHandler& handler) {
    ScanFile(path, begin, end, options, handler, StopQuery());
}

void ScanFile(const std::string& path, int64_t begin, int64_t end, const ScanOptions& options,
              const FindHandler& handler, const StopQuery& stopQuery) {
    RefuseNul(path, "the path");
    if (begin < 0) throw Error("the range of " + path + " begins before the file");
    const Request request(options);
    HandlerSink sink(request.filter, handler);
    QueryStop stop(stopQuery);
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) {
        if (errno == ENOENT || errno == ENOTDIR) throw Error(path + ": no such file");
        throw Error(FailureText(path, ScanFailure::Unreadable, errno));
    }
    if (S_ISDIR(info.st_mode)) throw Error(FailureText(path, ScanFailure::Unreadable, EISDIR));
    if (!S_ISREG(info.st_mode)) {
        throw Error(FailureText(path, ScanFailure::NotAFile, static_cast<int>(info.st_mode & S_IFMT)));
    }
    // The file is scanned through this handle, and its identity taken from it, so that the finds
    // name the file that was read even where another takes its path meanwhile. (A partial copy
    // needs no read, but a file that cannot be read has no range to give.)
    const FileHandle handle = OpenRead(path);
    if (handle == 0) throw Error(FailureText(path, ScanFailure::Unreadable, errno));
    struct stat opened {};
    if (::fstat(handle, &opened) != 0 || !S_ISREG(opened.st_mode)) {
        const int error = errno;
        CloseFile(handle);
        throw Error(FailureText(path, ScanFailure::Unreadable, error));
    }
    sink.SetIdentity(IdentityOf(opened));
    const auto size = static_cast<int64_t>(opened.st_size);
    if (request.mode.kind == delvaro::ScanMode::PartialCopy) {
        CloseFile(handle);
        // The copy is the find of the range that holds its start.
        if (const auto range = PartialCopyRange(request.mode, size);
            range && range->start >= begin && (end < 0 || range->start < end)) {
            sink.Copy(*range, ScannedFile{path, 0, size});
        }
        sink.RethrowFailure();
        return;
    }
    FileScanResult result;
    {
        FileScanner scanner(request.settings, sink, nullptr, stop.Token());
        result = scanner.ScanFile(
            FileToScan{path, size, 0, handle, begin, end, -1, &sink.Learner()});
    }
    CloseFile(handle);
    sink.RethrowFailure();
    stop.RethrowFailure();
    if (result.interrupted) {
        throw Interrupted("interrupted: " + path + " was not scanned to its end");
    }
    if (!result.complete) throw Error(FailureText(path, ScanFailure::Unreadable, result.error));
}

std::vector<Find> ScanFile(const std::string& path, const ScanOptions& options) {
    return ScanFile(path, 0, -1, options);
}

std::vector<Find> ScanFile(const std::string& path, int64_t begin, int64_t end,
                           const ScanOptions& options) {
    std::vector<Find> finds;
    ScanFile(path, begin, end, options, [&](const Find& find) { finds.push_back(find); });
    return finds;
}

void ScanBytes(std::span<const std::byte> bytes, const ScanOptions& options,
               const FindHandler& handler, const std::string& name) {
    ScanBytes(bytes, options, handler, name, StopQuery());
}

void ScanBytes(std::span<const std::byte> bytes, const ScanOptions& options,
               const FindHandler& handler, const std::string& name, const StopQuery& stopQuery) {
    // The name is the one its finds are saved under.
    RefuseNul(name, "the name");
    const Request request(options);
    HandlerSink sink(request.filter, handler);
    QueryStop stop(stopQuery);
    const auto size = static_cast<int64_t>(bytes.size());
    if (request.mode.kind == delvaro::ScanMode::PartialCopy) {
        if (const auto range = PartialCopyRange(request.mode, size)) {
            sink.Copy(*range, ScannedFile{name, 0, size});
        }
        sink.RethrowFailure();
        return;
    }
    FileScanner scanner(request.settings, sink, nullptr, stop.Token());
    const FileScanResult result = scanner.ScanBytes(
        std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()), name);
    sink.RethrowFailure();
    stop.RethrowFailure();
    if (result.interrupted) {
        throw Interrupted("interrupted: the bytes were not scanned to their end");
    }
}

std::vector<Find> ScanBytes(std::span<const std::byte> bytes, const ScanOptions& options,
                            const std::string& name) {
    std::vector<Find> finds;
    ScanBytes(bytes, options, [&](const Find& find) { finds.push_back(find); }, name);
    return finds;
}

std::string SaveFind(const Find& find, const std::string& folder) {
    return SaveFind(find, folder, StopQuery());
}

std::string SaveFind(const Find& find, const std::string& folder, const StopQuery& stopQuery) {
    RefuseNul(find.file, "the find's file name");
    RefuseNul(folder, "the folder");
    const FileHandle handle = OpenRead(find.file);
    if (handle == 0) throw Error(FailureText(find.file, ScanFailure::Unreadable, errno));
    QueryStop stop(stopQuery);
    CopyChoices choices;
    choices.stop = stop.Token();
    try {
        CheckStillTheFind(find, handle);
        const std::vector<delvaro::WithinLink> chain = InternalChain(find.within);
        std::optional<UnpackedBytes> unpacked;
        if (!chain.empty()) {
            struct stat info {};
            const int64_t size = ::fstat(handle, &info) == 0 ? info.st_size : 0;
            unpacked = UnpackedSource(FileView(handle, size), find.file, chain);
            if (!unpacked) {
                throw Error(find.file + ": the stream the find lies in could not be unpacked again");
            }
        }
        const ScannedFile file{find.file, handle, find.offset + find.length};
        const ScannedFile& source = unpacked ? unpacked->file : file;
        std::string saved = SaveUnderFreeName(find, folder, [&](const std::string& name) {
            return CopyRangeToNewFile(source, name, find.offset, find.length, choices);
        });
        // A file written to while it was copied may have given a mixture of its old and new bytes.
        try {
            CheckStillTheFind(find, handle);
        } catch (...) {
            DeleteFile(saved);
            throw;
        }
        CloseFile(handle);
        return saved;
    } catch (...) {
        CloseFile(handle);
        stop.RethrowFailure();
        throw;
    }
}

std::string SaveFind(const Find& find, std::span<const std::byte> bytes, const std::string& folder) {
    return SaveFind(find, bytes, folder, StopQuery());
}

std::string SaveFind(const Find& find, std::span<const std::byte> bytes, const std::string& folder,
                     const StopQuery& stopQuery) {
    if (!find.within.empty()) {
        const std::vector<delvaro::WithinLink> chain = InternalChain(find.within);
        const FileView view = FileView::Over(
            std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
        const std::optional<UnpackedBytes> unpacked = UnpackedSource(view, find.file, chain);
        if (!unpacked) throw Error("the stream the find lies in could not be unpacked again");
        QueryStop stop(stopQuery);
        CopyChoices choices;
        choices.stop = stop.Token();
        try {
            return SaveUnderFreeName(find, folder, [&](const std::string& name) {
                return CopyRangeToNewFile(unpacked->file, name, find.offset, find.length, choices);
            });
        } catch (...) {
            stop.RethrowFailure();
            throw;
        }
    }
    const auto size = static_cast<int64_t>(bytes.size());
    if (find.offset < 0 || find.offset > size || find.length < 0 || find.length > size - find.offset) {
        throw Error("the find lies outside the bytes given");
    }
    QueryStop stop(stopQuery);
    const auto write = [&](const std::string& name) {
        std::string temporary;
        const std::string::size_type slash = name.rfind('/');
        const FileHandle output =
            CreateTemporary(slash == std::string::npos ? std::string() : name.substr(0, slash + 1),
                            temporary);
        if (output == 0) return CopyResult::CannotCreate;
        // In blocks, so that the stop is heard in a long write.
        constexpr int64_t Block = int64_t{1} << 20;
        bool written = true;
        bool stopped = false;
        for (int64_t done = 0; done < find.length && written && !stopped; done += Block) {
            const int64_t count = std::min(Block, find.length - done);
            written = WriteBytes(output, bytes.data() + find.offset + done, count) == count;
            stopped = stop.Token() != nullptr && stop.StopRequested();
        }
        const bool synced = written && !stopped && SyncFile(output) == 0;
        const bool closed = CloseFile(output) == 0;
        if (stopped) {
            DeleteFile(temporary);
            return CopyResult::Interrupted;
        }
        if (!written || !synced || !closed) {
            DeleteFile(temporary);
            return CopyResult::WriteError;
        }
        if (PublishFile(temporary, name) != 0) {
            DeleteFile(temporary);
            return CopyResult::CannotCreate;
        }
        SyncDirectoryOf(name);
        return CopyResult::Saved;
    };
    try {
        return SaveUnderFreeName(find, folder, write);
    } catch (...) {
        stop.RethrowFailure();
        throw;
    }
}

std::vector<Format> Formats() {
    std::vector<Format> rows;
    for (const FormatRow& row : FormatTable) {
        // The values are matched to the fields by position, so their order must follow the
        // declaration of the public Format.
        rows.push_back(Format{std::string(row.type), std::string(row.extension),
                              std::string(row.label), FamilyName(row.family),
                              std::string(FormatSearchName(row.search)), std::string(row.length)});
    }
    return rows;
}

const char* Version() { return ProgramVersion; }

}  // namespace delvaro::lib
