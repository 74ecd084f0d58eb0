#include "extract/interactive_sink.h"

#include "console/screen.h"
#include "extract/report_find.h"

namespace delvaro {

void InteractiveSink::Offer(const Find& find, int64_t position, const ScannedFile& file) {
    if (!find.detail.empty()) WriteAt(find.detail, 2, DetailLine, AttrDetail);
    const std::string foundLabel = find.Label();
    if (ReportFind(foundLabel, position, session)) {
        SaveExtract(file, session, std::string(find.Extension()), find.start, find.length);
    }
}

void InteractiveSink::Copy(const Find& find, const ScannedFile& file) {
    SaveExtract(file, session, std::string(find.Extension()), find.start, find.length);
}

}  // namespace delvaro
