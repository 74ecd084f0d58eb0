// The finds of a run with a person at the keyboard: the detail line, "Save it (Y/n/a)?" and the
// save on a yes.
#pragma once

#include "extract/find_sink.h"
#include "extract/output_budget.h"
#include "extract/save_extract.h"

namespace delvaro {

class InteractiveSink final : public FindSink {
public:
    void Offer(const Find& find, int64_t position, const ScannedFile& file) override;
    // Saves without a question: the output name is asked as usual.
    void Copy(const Find& find, const ScannedFile& file) override;

    SaveSession session;
    // Save-all asks again about the find that would pass it.
    OutputBudget budget;
    Confidence minConfidence = Confidence::Low;  // finds below it are passed over unasked
    bool verify = false;  // the question says whether the format's decoder reads the find
};

}  // namespace delvaro
