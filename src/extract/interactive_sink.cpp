#include "extract/interactive_sink.h"

#include "console/screen.h"
#include "extract/report_find.h"

namespace delvaro {

void InteractiveSink::Offer(const Find& find, int64_t position, const ScannedFile& file) {
    if (!find.detail.empty()) WriteAt(find.detail, 2, DetailLine, AttrDetail);
    const std::string foundLabel = find.Label();
    const int64_t bytes = ExistingLength(find.start, find.length, file.size);
    budget.Saw(file);
    if (session.saveAll && !budget.Allows(bytes, ".")) {
        // Overlapping finds that run to the end of a file could fill the disk unasked.
        session.saveAll = false;
        WriteAt("Save all paused: this find would pass " + NumberText(budget.Limit(), 0) +
                    " bytes saved",
                2, DetailLine + 1, AttrDetail);
    }
    if (ReportFind(foundLabel, position, session)) {
        SaveExtract(file, session, std::string(find.Extension()), find.start, find.length);
        budget.Wrote(bytes);
    }
    WriteAt(std::string(ScreenColumns - 2, ' '), 2, DetailLine + 1, AttrMessage);
}

void InteractiveSink::Copy(const Find& find, const ScannedFile& file) {
    SaveExtract(file, session, std::string(find.Extension()), find.start, find.length);
}

}  // namespace delvaro
