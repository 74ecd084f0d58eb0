#include "extract/batch_console.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <utility>
#include <vector>

#include "platform/cp437.h"
#include "extract/copy_range.h"
#include "platform/file_services.h"
#include "verify/verify.h"

namespace delvaro {

namespace {

std::string OutputPath(const std::string& directory, const std::string& name) {
    if (directory.empty() || directory == ".") return name;
    return directory.back() == '/' ? directory + name : directory + "/" + name;
}

// True when the file of that name holds exactly the bytes of the range, no more and no fewer.
bool HoldsRange(const std::string& name, const ScannedFile& from, int64_t start, int64_t length) {
    struct stat info {};
    if (::stat(name.c_str(), &info) != 0 || !S_ISREG(info.st_mode) || info.st_size != length) {
        return false;
    }
    const FileHandle there = OpenRead(name);
    if (there == 0) return false;
    constexpr int64_t Block = 65536;
    std::vector<uint8_t> ours(Block), theirs(Block);
    bool same = true;
    for (int64_t done = 0; done < length && same;) {
        const int64_t count = std::min(Block, length - done);
        const int64_t at = std::max<int64_t>(start, 0) + done;
        same = ReadAt(from.handle, ours.data(), count, at) == count &&
               ReadBytes(there, theirs.data(), count) == count &&
               std::equal(ours.begin(), ours.begin() + count, theirs.begin());
        done += count;
    }
    CloseFile(there);
    return same;
}

}  // namespace

Verification VerifyRange(FormatId format, const ScannedFile& file, int64_t start, int64_t length) {
    if (!VerifyCovers(format)) return {};
    // The bytes are held in memory for the decoder: a find larger than this is not verified.
    constexpr int64_t Largest = int64_t{256} << 20;
    if (length > Largest) return Verification{std::nullopt, std::nullopt, "too large to verify"};
    std::vector<uint8_t> bytes(static_cast<size_t>(length));
    if (ReadAt(file.handle, bytes.data(), length, start) != length) {
        return Verification{false, std::nullopt, "its bytes could not be read"};
    }
    return VerifyFind(format, bytes);
}

std::string DetailText(const std::string& detail) {
    std::string line = detail;
    std::replace(line.begin(), line.end(), '\0', ' ');
    line.erase(line.find_last_not_of(' ') + 1);
    return Cp437ToUtf8(line);
}

std::string OffsetName(const std::string& scannedPath, int64_t offset, int attempt,
                       const std::string& extension) {
    char hex[24];
    std::snprintf(hex, sizeof hex, "%08llX", static_cast<unsigned long long>(offset));
    std::string name = scannedPath.substr(scannedPath.rfind('/') + 1) + "-" + hex;
    if (attempt > 1) name.append("-").append(std::to_string(attempt));
    return name + "." + extension;
}

FindFacts FactsOf(const Find& find, const ScannedFile& file) {
    FindFacts facts;
    facts.file = file.path;
    facts.offset = std::max<int64_t>(find.start, 0);
    facts.length = ExistingLength(find.start, find.length, file.size);
    facts.format = find.Label();
    facts.extension = find.Extension();
    facts.detail = DetailText(find.detail);
    facts.confidence = find.confidence;
    facts.reason = find.reason;
    return facts;
}

BatchConsole::BatchConsole(BatchChoices choices, const FindFilter& filter, FindHandler onFind)
    : choices_(std::move(choices)),
      minConfidence_(filter.minConfidence),
      onFind_(std::move(onFind)),
      budget_(choices_.maxOutput),
      wanted_(filter.Formats()),
      nested_(filter.nested) {}

bool BatchConsole::Wanted(FormatId format) const { return wanted_.Has(format); }

std::optional<int64_t> BatchConsole::MaxSizeOf(FormatId format) const {
    for (const auto& [type, limit] : choices_.maxSizeByType) {
        if (NamesFormat(type, Format(format))) return limit;
    }
    return choices_.maxSize;
}

FormatSet BatchConsole::WantedFormats() const { return wanted_; }

void BatchConsole::Offer(const Find& find, int64_t, const ScannedFile& file) {
    Take(find, file, true);
}
// The range asked for is no part of another find.
void BatchConsole::Copy(const Find& find, const ScannedFile& file) { Take(find, file, false); }
void BatchConsole::BeginFile(const ScannedFile&) { nested_.BeginFile(); }

void BatchConsole::Take(const Find& found, const ScannedFile& file, bool nestable) {
    if (!Wanted(found.format)) return;
    if (found.confidence < minConfidence_) {
        ++leftOut_;
        return;
    }
    if (const std::optional<int64_t> limit = MaxSizeOf(found.format);
        limit && ExistingLength(found.start, found.length, file.size) > *limit) {
        ++tooLong_;
        return;
    }
    const NestedFinds::Verdict nesting = nestable ? nested_.Judge(found) : NestedFinds::Verdict{};
    if (!nesting.listed) return;
    FindFacts find = FactsOf(found, file);
    find.inside = nesting.inside;
    ++finds_;
    if (choices_.verify) {
        const Verification verification = VerifyRange(found.format, file, find.offset, find.length);
        find.verifyAsked = true;
        find.verified = verification.verified;
        find.duration = verification.duration;
        find.verifyReason = verification.reason;
    }
    if (choices_.save) Save(find, file, found.start, found.length);
    if (onFind_) onFind_(find);
}

std::string BatchConsole::CandidateName(const FindFacts& find, int attempt) {
    if (choices_.offsetNames) {
        return OutputPath(choices_.outputDirectory,
                          OffsetName(find.file, find.offset, attempt, find.extension));
    }
    ++savedCount_;
    return OutputPath(choices_.outputDirectory,
                      std::to_string(savedCount_) + "." + find.extension);
}

void BatchConsole::Save(FindFacts& find, const ScannedFile& file, int64_t start, int64_t length) {
    budget_.Saw(file);
    // Once a save would pass the limit, the run saves nothing more.
    if (limitReached_ || !budget_.Allows(find.length, choices_.outputDirectory)) {
        limitReached_ = true;
        find.error = "not saved: the output limit of " + std::to_string(budget_.Limit()) +
                     " bytes is reached";
        ++failedSaves_;
        return;
    }
    for (int attempt = 1;; ++attempt) {
        const std::string name = CandidateName(find, attempt);
        if (NameTaken(name)) {
            // A rerun into the same folder finds its first run's files: the same bytes under
            // the name this find would get are not written a second time.
            if (HoldsRange(name, file, start, find.length)) {
                find.existing = name;
                ++existing_;
                return;
            }
            continue;
        }
        // The run syncs the output's file system once before its summary.
        int error = 0;
        const auto reason = [&error] {
            return error != 0 ? std::string(": ") + std::strerror(error) : std::string();
        };
        CopyChoices choices;
        choices.durable = false;
        switch (CopyRangeToNewFile(file, name, start, length, choices, &error)) {
            case CopyResult::Saved:
                find.saved = name;
                ++saved_;
                budget_.Wrote(find.length);
                return;
            case CopyResult::CannotCreate:
                // Taken between the look and the create: the next number is as good.
                if (NameTaken(name)) continue;
                find.error = "cannot create " + name + reason();
                break;
            case CopyResult::NoSpace:
                find.error = "not enough free space for " + name;
                break;
            case CopyResult::WriteError:
                find.error = "write failed" + (error != 0 ? reason() : " (disk full?)") + "; " +
                             name + " not saved";
                break;
            case CopyResult::ReadError:
                find.error = "read error" + reason() + "; " + name + " not saved";
                break;
            case CopyResult::Interrupted:
                // The run ends and says so; the find is not one that failed.
                find.error = "interrupted; " + name + " not saved";
                return;
        }
        ++failedSaves_;
        return;
    }
}

}  // namespace delvaro
