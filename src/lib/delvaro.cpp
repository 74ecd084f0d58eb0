// The library's face: the public types filled from the scan's own, and nothing of the scan's
// internals in the public header.
#include "delvaro/delvaro.h"

#include <sys/stat.h>

#include <cerrno>
#include <exception>
#include <filesystem>
#include <string_view>
#include <system_error>
#include <utility>

#include "detect/formats.h"
#include "extract/batch_console.h"
#include "extract/find_sink.h"
#include "extract/copy_range.h"
#include "platform/file_services.h"
#include "scan/file_loop.h"
#include "scan/scan_file.h"
#include "scan/scan_state.h"
#include "scan/version.h"

namespace delvaro::lib {

namespace {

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

// Takes the scan's finds as a listing of the program takes them: the types and the confidence
// chosen, the range cut at the end of the data. A handler that throws gets no more finds; its
// exception is thrown again once the scan is over, so that the scan's handles are closed first.
class HandlerSink final : public FindSink {
public:
    HandlerSink(const ScanOptions& options, const FindHandler& handler)
        : handler_(handler), minimum_(Internal(options.minConfidence)) {
        BatchChoices choices;
        choices.types = options.types;
        choices.excludeTypes = options.excludeTypes;
        wanted_ = BatchConsole(choices, {}).WantedFormats();
    }

    void Offer(const delvaro::Find& find, int64_t, const ScannedFile& file) override {
        Take(find, file);
    }
    void Copy(const delvaro::Find& find, const ScannedFile& file) override { Take(find, file); }

    const FormatSet& Wanted() const { return wanted_; }
    void RethrowFailure() const {
        if (failure_) std::rethrow_exception(failure_);
    }

private:
    void Take(const delvaro::Find& found, const ScannedFile& file) {
        if (failure_ || !wanted_.Has(found.format) || found.confidence < minimum_) return;
        Find find;
        find.file = file.path;
        find.offset = std::max<int64_t>(found.start, 0);
        find.length = ExistingLength(found.start, found.length, file.size);
        find.type = std::string(delvaro::Format(found.format).type);
        find.label = found.Label();
        find.extension = std::string(found.Extension());
        find.detail = DetailText(found.detail);
        find.confidence = Public(found.confidence);
        find.reason = found.reason;
        try {
            handler_(find);
        } catch (...) {
            failure_ = std::current_exception();
        }
    }

    const FindHandler& handler_;
    delvaro::Confidence minimum_;
    FormatSet wanted_;
    std::exception_ptr failure_;
};

ScanSettings SettingsOf(const ScanOptions& options, const FormatSet& wanted) {
    if (!options.customText.empty() && options.extended) {
        throw Error("a custom search and the extended search cannot be combined");
    }
    if (options.customText.size() > 255) {
        throw Error("a custom search needs a text of 1 to 255 characters");
    }
    if (options.customOffset < 0) throw Error("a custom search's offset cannot be negative");
    for (const std::string& type : options.types) {
        if (!IsKnownType(type)) throw Error("unknown type " + type);
    }
    ScanSettings settings;
    // Not = "X": GCC 12 warns wrongly (-Wrestrict) at -O2.
    if (options.extended) settings.optionText1.assign(1, 'X');
    if (!options.customText.empty()) {
        settings.optionText1 = "!" + options.customText;
        settings.optionText2 = std::to_string(options.customOffset);
    }
    settings.formats = wanted;
    return settings;
}

// The types as a type list of the command line takes them: a leading point is no part of one.
ScanOptions WithTypeWords(const ScanOptions& options) {
    ScanOptions plain = options;
    for (std::string& type : plain.types) {
        if (!type.empty() && type.front() == '.') type.erase(0, 1);
    }
    return plain;
}

std::string OutputPath(const std::string& folder, const std::string& name) {
    if (folder.empty() || folder == ".") return name;
    return folder.back() == '/' ? folder + name : folder + "/" + name;
}

void PrepareFolder(const std::string& folder) {
    if (folder.empty()) return;
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    std::error_code lookError;
    if (std::filesystem::is_directory(folder, lookError)) return;
    if (!error) error = lookError;
    throw Error("cannot create the output directory " + folder +
                (error ? ": " + error.message() : std::string()));
}

// Tries the find's offset names in turn until one is free; copy writes under a name and says how.
template <class CopyTo>
std::string SaveUnderFreeName(const Find& find, const std::string& folder, CopyTo copy) {
    PrepareFolder(folder);
    for (int attempt = 1;; ++attempt) {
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
            case CopyResult::Interrupted: throw Error("interrupted; " + name + " not saved");
        }
    }
}

const char* FamilyName(FormatFamily family) {
    switch (family) {
        case FormatFamily::Module: return "module";
        case FormatFamily::Song: return "song";
        case FormatFamily::PackedData: return "packed data";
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

void ScanFile(const std::string& path, const ScanOptions& options, const FindHandler& handler) {
    const ScanOptions plain = WithTypeWords(options);
    HandlerSink sink(plain, handler);
    const ScanSettings settings = SettingsOf(plain, sink.Wanted());
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) {
        if (errno == ENOENT || errno == ENOTDIR) throw Error(path + ": no such file");
        throw Error(FailureText(path, ScanFailure::Unreadable, errno));
    }
    if (S_ISDIR(info.st_mode)) throw Error(FailureText(path, ScanFailure::Unreadable, EISDIR));
    if (!S_ISREG(info.st_mode)) {
        throw Error(FailureText(path, ScanFailure::NotAFile, static_cast<int>(info.st_mode & S_IFMT)));
    }
    FileScanner scanner(settings, sink);
    const FileScanResult result = scanner.ScanFile(FileToScan{path, info.st_size, 0});
    sink.RethrowFailure();
    if (result.interrupted) throw Error("interrupted: " + path + " was not scanned to its end");
    if (!result.complete) throw Error(FailureText(path, ScanFailure::Unreadable, result.error));
}

std::vector<Find> ScanFile(const std::string& path, const ScanOptions& options) {
    std::vector<Find> finds;
    ScanFile(path, options, [&](const Find& find) { finds.push_back(find); });
    return finds;
}

void ScanBytes(std::span<const std::byte> bytes, const ScanOptions& options,
               const FindHandler& handler, const std::string& name) {
    const ScanOptions plain = WithTypeWords(options);
    HandlerSink sink(plain, handler);
    const ScanSettings settings = SettingsOf(plain, sink.Wanted());
    FileScanner scanner(settings, sink);
    const FileScanResult result = scanner.ScanBytes(
        std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()), name);
    sink.RethrowFailure();
    if (result.interrupted) throw Error("interrupted: the bytes were not scanned to their end");
}

std::vector<Find> ScanBytes(std::span<const std::byte> bytes, const ScanOptions& options,
                            const std::string& name) {
    std::vector<Find> finds;
    ScanBytes(bytes, options, [&](const Find& find) { finds.push_back(find); }, name);
    return finds;
}

std::string SaveFind(const Find& find, const std::string& folder) {
    const FileHandle handle = OpenRead(find.file);
    if (handle == 0) throw Error(FailureText(find.file, ScanFailure::Unreadable, errno));
    struct stat info {};
    const int64_t size = ::fstat(handle, &info) == 0 ? info.st_size : 0;
    const ScannedFile file{find.file, handle, size};
    try {
        std::string saved = SaveUnderFreeName(find, folder, [&](const std::string& name) {
            return CopyRangeToNewFile(file, name, find.offset, find.length);
        });
        CloseFile(handle);
        return saved;
    } catch (...) {
        CloseFile(handle);
        throw;
    }
}

std::string SaveFind(const Find& find, std::span<const std::byte> bytes, const std::string& folder) {
    const auto size = static_cast<int64_t>(bytes.size());
    if (find.offset < 0 || find.offset > size || find.length < 0 || find.length > size - find.offset) {
        throw Error("the find lies outside the bytes given");
    }
    return SaveUnderFreeName(find, folder, [&](const std::string& name) {
        std::string temporary;
        const std::string::size_type slash = name.rfind('/');
        const FileHandle output =
            CreateTemporary(slash == std::string::npos ? std::string() : name.substr(0, slash + 1),
                            temporary);
        if (output == 0) return CopyResult::CannotCreate;
        const bool written = WriteBytes(output, bytes.data() + find.offset, find.length) ==
                             find.length;
        const bool synced = written && SyncFile(output) == 0;
        const bool closed = CloseFile(output) == 0;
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
    });
}

std::vector<Format> Formats() {
    std::vector<Format> rows;
    for (const FormatRow& row : FormatTable) {
        rows.push_back(Format{std::string(row.type), std::string(row.extension),
                              std::string(row.label), FamilyName(row.family),
                              std::string(FormatSearchName(row.search)), std::string(row.length)});
    }
    return rows;
}

const char* Version() { return ProgramVersion; }

}  // namespace delvaro::lib
