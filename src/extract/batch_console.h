// The console of a run without a screen: it takes every find in place of the person at the
// keyboard, and saves (or only lists) it. The detectors and the searches run exactly as they do
// for a person at the keyboard.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "detect/detector_support.h"
#include "extract/find_filter.h"
#include "extract/nested_finds.h"
#include "extract/find_sink.h"
#include "extract/output_budget.h"
#include "platform/stop_check.h"
#include "unpack/stream_nesting.h"
#include "verify/verify.h"

namespace delvaro {

struct FindFacts {
    std::string file;       // the path as scanned
    int64_t offset = 0;     // the start of the range that is (or would be) saved
    int64_t length = 0;     // the bytes of that range that exist in the file
    std::string format;     // the find's label
    std::string extension;  // as the detector gives it
    std::string detail;     // the detail line in UTF-8, trailing blanks removed
    // With verification: whether the format's decoder read the find's bytes (none where no
    // decoder exists), whether its yes means a real file, the music's length, and why it did
    // not read them.
    bool verifyAsked = false;
    std::optional<bool> verified;
    bool verifyStrict = false;
    std::optional<double> duration;
    std::string verifyReason;
    Confidence confidence = Confidence::High;
    std::string reason;     // why the confidence is not high
    std::string saved;      // the output path; empty when nothing was saved
    // A save whose very bytes already stood under the name it would get: that name; nothing was
    // written.
    std::string existing;
    std::string error;      // why a save failed; empty otherwise
    // The offset of the innermost listed find this one lies wholly inside; none for a file of
    // its own.
    std::optional<int64_t> inside;
    // Inside compressed data: the way there, outermost first; offset and length are then those
    // of the innermost unpacked stream.
    std::vector<WithinLink> within;
};

// The facts of a find of the file that every listing of it gives (the range cut at the file's
// end, the label, the detail as UTF-8, the rating), before any verification or save.
FindFacts FactsOf(const Find& find, const ScannedFile& file);

struct BatchChoices {
    bool save = false;             // save every find, or only list them
    std::string outputDirectory;   // empty for the current directory
    // Names of the scanned file and the find's offset (GAME.DAT-00003039.MOD) in place of the
    // running numbers.
    bool offsetNames = false;
    // A find inside compressed data named after its member (--names member), sanitised; others,
    // and finds in a stream of no name, numbered.
    bool memberNames = false;
    // Hand each find's bytes to its format's decoder (--verify).
    bool verify = false;
    // The most bytes the run may save; none for the default (see OutputBudget).
    std::optional<int64_t> maxOutput;
    // Finds longer than these are left out and counted with the others left out (--max-size):
    // per type or extension as -t names them, else the one for every type; none for no limit.
    std::vector<std::pair<std::string, int64_t>> maxSizeByType;
    std::optional<int64_t> maxSize;
};

class BatchConsole final : public FindSink {
public:
    using FindHandler = std::function<void(const FindFacts&)>;
    // What the scan tells of a file beside its finds, with the file's path.
    using NoteHandler = std::function<void(const std::string& path, const std::string& text)>;

    // The filter's types and least confidence choose the finds; those below the confidence are
    // counted, neither listed nor saved. Once the token (none: a signal) asks for the end, no
    // find is taken any more: the run writes nothing after it.
    BatchConsole(BatchChoices choices, const FindFilter& filter, FindHandler onFind,
                 StopCheck* stop = nullptr);

    // One find: filtered by type, saved under the next free automatic name when saving, and
    // told to the handler. The partial copy's range is taken alike.
    void Offer(const Find& find, int64_t position, const ScannedFile& file) override;
    void Copy(const Find& find, const ScannedFile& file) override;
    void BeginFile(const ScannedFile& file) override;
    void Note(const std::string& text, const ScannedFile& file) override;
    void OnNote(NoteHandler onNote) { onNote_ = std::move(onNote); }

    int64_t Finds() const { return finds_; }
    // Of the finds, those inside compressed data.
    int64_t FindsInside() const { return findsInside_; }
    int64_t LeftOut() const { return leftOut_ + tooLong_ + nested_.LeftOut(); }
    int64_t LeftOutByConfidence() const { return leftOut_; }
    int64_t LeftOutBySize() const { return tooLong_; }
    int64_t LeftOutNested() const { return nested_.LeftOut(); }
    int64_t Existing() const { return existing_; }
    int64_t Saved() const { return saved_; }
    int64_t FailedSaves() const { return failedSaves_; }
    // The listed finds whose decoder process could not be started, and why for the first.
    int64_t NotVerified() const { return notVerified_; }
    const std::string& NotVerifiedWhy() const { return notVerifiedWhy_; }
    // Finds of a scan below the least confidence, dropped before they reached the console.
    void CountLeftOutByConfidence(int64_t count) { leftOut_ += count; }
    // A find was refused for the output limit (or, in a listing, would be): see the budget's
    // refusals.
    bool OutputLimitReached() const { return budget_.Refused().finds > 0; }
    // What the saves wrote, or in a listing what they would write, and what the limit refused.
    const OutputBudget& Budget() const { return budget_; }

private:
    bool Wanted(FormatId format) const;
    // The --max-size limit of the format; none when it has none.
    std::optional<int64_t> MaxSizeOf(FormatId format) const;
    // Saves the range as <n>.<extension> in the output directory with the first n whose name is
    // free, or under the offset name with the first free -2, -3... suffix: nothing that exists
    // is replaced. Fills saved or error.
    void Save(FindFacts& find, const ScannedFile& file, int64_t start, int64_t length);
    // nestable: the find may lie inside an earlier one (a range asked for never does).
    void Take(const Find& find, const ScannedFile& file, bool nestable);
    // With --verify: the decoder's verdict, with the find rated by it; none without.
    std::optional<Verification> Verify(Find& find, const ScannedFile& file) const;
    // Whether the output limit lets the find be saved; error and the count filled where not.
    bool Admitted(FindFacts& find);
    // A listing counts what its saves would write, under the same limit; true when the limit
    // would let the find be saved.
    bool Reckon(const FindFacts& find, const ScannedFile& file);
    // The name to try on the given attempt, counted from 1; a numbered name takes the next number.
    std::string CandidateName(const FindFacts& find, int attempt);

    bool Stopped();

    BatchChoices choices_;
    Confidence minConfidence_;
    FindHandler onFind_;
    StopCheck* stop_;
    bool stopped_ = false;  // the end was asked: no find is taken any more
    int64_t finds_ = 0;
    int64_t saved_ = 0;
    int64_t failedSaves_ = 0;
    OutputBudget budget_;
    int64_t leftOut_ = 0;
    int64_t tooLong_ = 0;
    int64_t existing_ = 0;
    int64_t notVerified_ = 0;
    std::string notVerifiedWhy_;
    uint32_t savedCount_ = 0;  // the numbered names taken, over every path of the run
    FormatSet wanted_;
    NestingByStream nested_;
    NoteHandler onNote_;
    int64_t findsInside_ = 0;
};

// The name of a find saved by offset: the scanned file's name without its directory, the offset
// in hexadecimal of at least 8 digits, a -<attempt> suffix from the second attempt on.
std::string OffsetName(const std::string& scannedPath, int64_t offset, int attempt,
                       const std::string& extension);

// The range of the file handed to the format's decoder; none where the build has no decoder for
// it or the range is too large to hold in memory. The stop (none: a signal) ends the decoding
// without a verdict.
Verification VerifyRange(FormatId format, const ScannedFile& file, int64_t start, int64_t length,
                         StopCheck* stop = nullptr);

// The find as the decoder's verdict leaves it: a "no" makes it low, the decoder's words its
// reason. A yes leaves the detector's rating, as no verdict does: a lenient decoder's yes proves
// nothing, and a strict one's confirms what the detector checked without raising it.
void JudgeByDecoder(Find& find, const Verification& verification);

// A find's detail text as UTF-8, as the detail line shows it: a zero byte is a blank, trailing
// blanks go.
std::string DetailText(const std::string& detail);

}  // namespace delvaro
