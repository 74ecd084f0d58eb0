#include "extract/interactive_sink.h"

#include <algorithm>
#include <optional>

#include "console/screen.h"
#include "extract/batch_console.h"
#include "extract/report_find.h"
#include "unpack/inner_scan.h"
#include "unpack/unpacked_source.h"

namespace delvaro {

namespace {

// The row below the detail line, which the scan screen leaves empty: the find's length and how
// sure the detector is, so that a junk find of megabytes does not pass for a song.
constexpr int FactsRow = 12;

// The row's text, or a notice in its place.
void ShowFindFacts(const Find& find, int64_t fileSize, const std::string& notice,
                   const std::optional<Verification>& verification, std::optional<int64_t> inside) {
    std::string text = "Length: " + NumberText(ExistingLength(find.start, find.length, fileSize), 0) +
                       " bytes, ";
    // Before the rating and its reason, which the row's end may cut.
    if (!find.within.empty()) text += ChainText(find.within) + ", ";
    if (inside) text += "inside the find at " + NumberText(*inside, 0) + ", ";
    if (verification) {
        const bool strict = Format(find.format).verdict == Verdict::Strict;
        text += !verification->verified   ? "no decoder, "
                : !*verification->verified ? "not verified, "
                : strict                   ? "verified, "
                                           : "verified (lenient decoder), ";
    }
    text += "confidence " + std::string(ConfidenceName(find.confidence));
    if (!find.reason.empty()) text += ": " + find.reason;
    if (!notice.empty()) text = notice;
    if (text.size() > ScreenColumns - 2) text.resize(ScreenColumns - 2);
    WriteAt(text + std::string(ScreenColumns - 2 - text.size(), ' '), 2, FactsRow, AttrDetail);
}

void ClearFindFacts() { WriteAt(std::string(ScreenColumns - 2, ' '), 2, FactsRow, AttrMessage); }

}  // namespace

void InteractiveSink::Count(const SaveOutcome& outcome) {
    // A save given up or failed leaves the totals as they were.
    if (!outcome.saved) return;
    ++savedFiles_;
    bytesWritten_ += outcome.bytes;
}

std::string CompletedText(const InteractiveSink& sink) {
    const auto counted = [](int64_t n, const char* one, const char* many) {
        return std::to_string(n) + " " + (n == 1 ? one : many);
    };
    std::string text = "Scan completed: " + counted(sink.Finds(), "find", "finds") + ", " +
                       counted(sink.SavedFiles(), "file", "files") + " saved, " +
                       counted(sink.BytesWritten(), "byte", "bytes") + " written";
    if (text.size() > ScreenColumns - 2) text.resize(ScreenColumns - 2);
    return text;
}

void InteractiveSink::Offer(const Find& offered, int64_t position, const ScannedFile& scanned) {
    if (offered.confidence < minConfidence_ || !formats_.Has(offered.format)) return;
    // Inside compressed data the find's bytes are those of its stream, unpacked again; its hosts
    // are the finds of that stream.
    const std::optional<ScannedFile> unpacked = UnpackedSource(scanned, offered.within);
    if (!unpacked) return;
    const ScannedFile& file = *unpacked;
    NestedFinds& nested = nested_.Of(offered.within);
    const int64_t bytes = ExistingLength(offered.start, offered.length, file.size);
    // The decoder's no makes the find low, which the least confidence may then leave out.
    Find find = offered;
    std::optional<Verification> verification;
    if (verify) {
        verification = VerifyRange(find.format, file, std::max<int64_t>(find.start, 0), bytes);
        JudgeByDecoder(find, *verification);
        if (find.confidence < minConfidence_) return;
    }
    // Every find is asked about here: the judgement names the innermost host rated no lower.
    const NestedFinds::Verdict nesting = nested.Judge(find);
    if (!nesting.listed) return;
    nested.Host(find);
    ++finds_;
    if (!find.detail.empty()) WriteAt(find.detail, 2, DetailLine, AttrDetail);
    const std::string foundLabel = find.Label();
    budget.Saw(scanned);
    std::string notice;
    if (session.saveAll && !budget.Allows(bytes, ".")) {
        // Overlapping finds that run to the end of a file could fill the disk unasked.
        session.saveAll = false;
        const std::optional<OutputBudget::Space> space = OutputBudget::SpaceOf(".");
        if (space && bytes > space->free - space->margin) {
            notice = "Save all paused: " + NumberText(space->free, 0) +
                     " bytes free on the disk, " + NumberText(space->margin, 0) + " kept free";
        } else {
            notice = "Save all paused: this find would pass " + NumberText(budget.Limit(), 0) +
                     " bytes saved";
        }
    }
    ShowFindFacts(find, file.size, notice, verification, nesting.inside);
    if (ReportFind(foundLabel, position, session)) {
        const SaveOutcome outcome =
            SaveExtract(file, session, std::string(find.Extension()), find.start, find.length);
        if (outcome.saved) budget.Wrote(bytes);
        Count(outcome);
    }
    ClearFindFacts();
}

void InteractiveSink::Copy(const Find& find, const ScannedFile& file) {
    Count(SaveExtract(file, session, std::string(find.Extension()), find.start, find.length));
}

}  // namespace delvaro
