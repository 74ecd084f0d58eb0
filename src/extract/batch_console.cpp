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
#include "unpack/member_name.h"
#include "unpack/unpacked_source.h"
#include "verify/isolation.h"
#include "verify/verify.h"

namespace delvaro {

namespace {

std::string OutputPath(const std::string& directory, const std::string& name) {
    // A bare name stands for the current directory, so the reported paths carry no "./" in front.
    if (directory.empty() || directory == ".") return name;
    return directory.back() == '/' ? directory + name : directory + "/" + name;
}

// True when the file of that name holds exactly the bytes of the range, no more and no fewer.
bool HoldsRange(const std::string& name, const ScannedFile& from, int64_t start, int64_t length) {
    struct stat info {};
    // Size and file type are compared before anything is opened: most differing files cost no
    // read, and a pipe or device under that name is not opened, which could block.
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
        // A find may start before the file does. The length passed in counts just the bytes that
        // exist, so the comparison then begins at byte 0.
        const int64_t at = std::max<int64_t>(start, 0) + done;
        // A short read on either side counts as a difference, so a file that cannot be read
        // through is passed over for the next name.
        same = ReadAt(from.handle, ours.data(), count, at) == count &&
               ReadBytes(there, theirs.data(), count) == count &&
               std::equal(ours.begin(), ours.begin() + count, theirs.begin());
        done += count;
    }
    CloseFile(there);
    return same;
}

}  // namespace

Verification VerifyRange(FormatId format, const ScannedFile& file, int64_t start, int64_t length,
                         StopCheck* stop) {
    if (!VerifyCovers(format)) return {};
    // The bytes are held in memory for the decoder: a find larger than this is not verified.
    constexpr int64_t Largest = int64_t{256} << 20;
    if (length > Largest) return Verification{std::nullopt, std::nullopt, "too large to verify"};
    VerifyBudget budget;
    budget.stop = stop;
    return VerifyFileRange(format, file.handle, start, length, budget);
}

void JudgeByDecoder(Find& find, const Verification& verification) {
    if (verification.verified.value_or(true)) return;
    std::string why = verification.reason;
    // A decoder stopped by its time or memory budget said nothing of the bytes: a long real song
    // or sound may need more than the budget gives.
    if (why == TimedOutReason || why == OutOfMemoryReason) return;
    if (why.starts_with(RejectedReason)) {
        why.erase(0, RejectedReason.size());
        why = why.starts_with(": ") ? why.substr(2) : std::string("rejected");
    }
    find.Doubt(Confidence::Low, "decoder: " + why);
}

std::string DetailText(const std::string& detail) {
    std::string line = detail;
    std::replace(line.begin(), line.end(), '\0', ' ');
    // On a line of blanks alone the search gives npos, and npos + 1 wraps to 0, so the whole line
    // goes. "AB" and two zero bytes become "AB" and two blanks; the last other character is at 1,
    // and erasing from 2 leaves "AB".
    line.erase(line.find_last_not_of(' ') + 1);
    return Cp437ToUtf8(line);
}

std::string OffsetName(const std::string& scannedPath, int64_t offset, int attempt,
                       const std::string& extension) {
    char hex[24];
    std::snprintf(hex, sizeof hex, "%08llX", static_cast<unsigned long long>(offset));
    // Without a slash rfind gives npos, which wraps to 0 and keeps the whole path. Offset 12345 of
    // games/GAME.DAT on attempt 2 with extension MOD gives GAME.DAT-00003039-2.MOD.
    std::string name = scannedPath.substr(scannedPath.rfind('/') + 1) + "-" + hex;
    if (attempt > 1) name.append("-").append(std::to_string(attempt));
    return name + "." + extension;
}

FindFacts FactsOf(const Find& find, const ScannedFile& file) {
    FindFacts facts;
    facts.file = file.path;
    facts.offset = std::max<int64_t>(find.start, 0);
    // Inside compressed data the find lies whole in its unpacked stream, not in the file.
    facts.length = find.within.empty() ? ExistingLength(find.start, find.length, file.size)
                                       : find.length;
    facts.within = find.within;
    facts.format = find.Label();
    facts.extension = find.Extension();
    facts.detail = DetailText(find.detail);
    facts.confidence = find.confidence;
    facts.reason = find.reason;
    return facts;
}

BatchConsole::BatchConsole(BatchChoices choices, const FindFilter& filter, FindHandler onFind,
                           StopCheck* stop)
    : choices_(std::move(choices)),
      minConfidence_(filter.minConfidence),
      onFind_(std::move(onFind)),
      stop_(stop),
      budget_(choices_.maxOutput),
      wanted_(filter.Formats()),
      nested_(filter.nested) {}

bool BatchConsole::Wanted(FormatId format) const { return wanted_.Has(format); }

std::optional<int64_t> BatchConsole::MaxSizeOf(FormatId format) const {
    // The first entry that names the format wins, even where its limit is above the general one.
    for (const auto& [type, limit] : choices_.maxSizeByType) {
        if (NamesFormat(type, Format(format))) return limit;
    }
    return choices_.maxSize;
}

void BatchConsole::Offer(const Find& find, int64_t, const ScannedFile& file) {
    Take(find, file, true);
}
// The range asked for is no part of another find.
void BatchConsole::Copy(const Find& find, const ScannedFile& file) { Take(find, file, false); }
void BatchConsole::BeginFile(const ScannedFile&) { nested_.BeginFile(); }

bool BatchConsole::Stopped() {
    if (!stopped_) stopped_ = stop_ != nullptr ? stop_->StopRequested() : PendingSignal() != 0;
    return stopped_;
}

void BatchConsole::Note(const std::string& text, const ScannedFile& file) {
    if (onNote_) onNote_(file.path, text);
}

void BatchConsole::Take(const Find& found, const ScannedFile& file, bool nestable) {
    // The finds a chunk still holds after a signal would be saved after it.
    if (Stopped() || !Wanted(found.format)) return;
    // Verification lowers a rating or leaves it: a find below the least is not worth a decoder.
    if (found.confidence < minConfidence_) {
        ++leftOut_;
        return;
    }
    if (const std::optional<int64_t> limit = MaxSizeOf(found.format);
        limit && FactsOf(found, file).length > *limit) {
        ++tooLong_;
        return;
    }
    // A hidden find needs no decoder: a movie's thousands of frames would each cost a process.
    // The decoder only ever lowers a rating, so a find hidden now stays hidden.
    NestedFinds& nested = nested_.Of(found.within);
    if (nestable && !nested.Judge(found).listed) return;
    Find judged = found;
    const std::optional<Verification> verification = Verify(judged, file);
    // A decoder may take seconds: a signal meanwhile ends the run before this find, as before.
    if (Stopped()) return;
    if (judged.confidence < minConfidence_) {
        ++leftOut_;
        return;
    }
    // Judged again by the rating its decoder left it: a host may now vouch for it.
    const NestedFinds::Verdict nesting = nestable ? nested.Judge(judged) : NestedFinds::Verdict{};
    if (!nesting.listed) return;
    FindFacts find = FactsOf(judged, file);
    find.inside = nesting.inside;
    ++finds_;
    if (!judged.within.empty()) ++findsInside_;
    if (verification) {
        find.verifyAsked = true;
        find.verified = verification->verified;
        find.verifyStrict = Format(found.format).verdict == Verdict::Strict;
        find.duration = verification->duration;
        find.verifyReason = verification->reason;
        // No verdict for want of a process is no verdict about the bytes: the run says so.
        if (!find.verified && find.verifyReason.starts_with(NotStartedReason)) {
            if (notVerified_++ == 0) {
                notVerifiedWhy_ = find.verifyReason.substr(find.verifyReason.find(':') + 2);
            }
        }
    }
    bool kept = false;
    if (choices_.save) {
        // Inside compressed data the bytes come from the stream, unpacked again; the output
        // limit grows by the scanned file, not by what it unpacks to.
        budget_.Saw(file);
        const std::optional<ScannedFile> source = UnpackedSource(file, found.within);
        if (source) {
            Save(find, *source, found.start, found.length);
        } else {
            find.error = "the stream it lies in could not be unpacked again; not saved";
            ++failedSaves_;
        }
        kept = !find.saved.empty() || !find.existing.empty();
    } else {
        kept = Reckon(find, file);
    }
    // Only a find kept at the level asked, its decoder's verdict taken, may host later ones: the
    // parts of a host that was never saved may well fit on their own.
    if (nestable && kept) nested.Host(judged);
    if (onFind_) onFind_(find);
}

std::optional<Verification> BatchConsole::Verify(Find& find, const ScannedFile& file) const {
    if (!choices_.verify) return {};
    const std::optional<ScannedFile> source = UnpackedSource(file, find.within);
    if (!source) {
        return Verification{std::nullopt, std::nullopt, "its stream could not be unpacked again"};
    }
    const Verification verification =
        VerifyRange(find.format, *source, std::max<int64_t>(find.start, 0),
                    ExistingLength(find.start, find.length, source->size), stop_);
    JudgeByDecoder(find, verification);
    return verification;
}

bool BatchConsole::Admitted(FindFacts& find) {
    if (budget_.Admit(find.length, find.confidence, &choices_.outputDirectory)) return true;
    if (const std::optional<OutputBudget::Space>& space = budget_.ShortOfSpace()) {
        find.error = "not saved: not enough free space on the output's file system (" +
                     std::to_string(space->free) + " bytes free, of which " +
                     std::to_string(space->margin) + " are kept free)";
    } else {
        find.error = "not saved: the output limit of " + std::to_string(budget_.Limit()) +
                     " bytes is reached";
    }
    if (budget_.KeptForHigh()) find.error += "; what is left of it is kept for high finds";
    ++failedSaves_;
    return false;
}

bool BatchConsole::Reckon(const FindFacts& find, const ScannedFile& file) {
    budget_.Saw(file);
    if (!budget_.Admit(find.length, find.confidence, nullptr)) return false;
    budget_.Wrote(find.length, find.confidence);
    return true;
}

std::string BatchConsole::CandidateName(const FindFacts& find, int attempt) {
    if (choices_.offsetNames) {
        return OutputPath(choices_.outputDirectory,
                          OffsetName(find.file, find.offset, attempt, find.extension));
    }
    if (choices_.memberNames) {
        if (const auto name = MemberFileName(find.within, find.extension, attempt)) {
            return OutputPath(choices_.outputDirectory, *name);
        }
    }
    ++savedCount_;
    return OutputPath(choices_.outputDirectory,
                      std::to_string(savedCount_) + "." + find.extension);
}

void BatchConsole::Save(FindFacts& find, const ScannedFile& file, int64_t start, int64_t length) {
    budget_.Saw(file);
    if (!Admitted(find)) return;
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
                budget_.Wrote(find.length, find.confidence);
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
                stopped_ = true;
                return;
        }
        ++failedSaves_;
        return;
    }
}

}  // namespace delvaro
