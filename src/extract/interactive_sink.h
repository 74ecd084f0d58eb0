// The finds of a run with a person at the keyboard: the detail line, "Save it (Y/n/a)?" and the
// save on a yes.
#pragma once

#include "extract/find_filter.h"
#include "extract/find_sink.h"
#include "extract/nested_finds.h"
#include "extract/output_budget.h"
#include "extract/save_extract.h"
#include "unpack/stream_nesting.h"

namespace delvaro {

class InteractiveSink final : public FindSink {
public:
    // The finds of the filter's types and of its least confidence or more are asked about; the
    // others pass unasked.
    explicit InteractiveSink(const FindFilter& filter)
        : minConfidence_(filter.minConfidence),
          formats_(filter.Formats()),
          nested_(filter.nested) {}

    void Offer(const Find& find, int64_t position, const ScannedFile& file) override;
    // Saves without a question: the output name is asked as usual.
    void Copy(const Find& find, const ScannedFile& file) override;
    void BeginFile(const ScannedFile&) override {
        nested_.BeginFile();
    }

    SaveSession session;
    // Save-all asks again about the find that would pass it.
    OutputBudget budget;
    bool verify = false;  // the question says whether the format's decoder reads the find

    // What the run did, for its closing line.
    int64_t Finds() const { return finds_; }
    int64_t SavedFiles() const { return savedFiles_; }
    int64_t BytesWritten() const { return bytesWritten_; }

private:
    void Count(const SaveOutcome& outcome);

    Confidence minConfidence_;
    FormatSet formats_;
    NestingByStream nested_;
    int64_t finds_ = 0;
    int64_t savedFiles_ = 0;
    int64_t bytesWritten_ = 0;
};

// "Scan completed: 3 finds, 2 files saved, 10732 bytes written", cut to the message row.
std::string CompletedText(const InteractiveSink& sink);

}  // namespace delvaro
