// The searches over one chunk of a file held in memory, as the scan of a file hands it to them:
// walk tests and benchmarks build the chunk, the offered finds are kept.
#pragma once

#include <cstdint>
#include <string_view>
#include <utility>
#include <vector>

#include "extract/find_sink.h"
#include "scan/scan_state.h"

namespace delvaro::test {

struct OfferedFind {
    Find find;
    int64_t position = 0;  // where the question would say it was found
};

// Keeps every find it is offered or given to copy.
class KeepingSink final : public FindSink {
public:
    void Offer(const Find& find, int64_t position, const ScannedFile&) override {
        finds.push_back({find, position});
    }
    void Copy(const Find& find, const ScannedFile&) override { finds.push_back({find, find.start}); }
    std::vector<OfferedFind> finds;
};

class ChunkScan {
public:
    // A file that holds exactly these bytes; they must outlive the scan.
    explicit ChunkScan(std::string_view fileBytes, ScanSettings chosen = {})
        : settings(std::move(chosen)),
          view(FileView::Over(fileBytes)),
          file{"SCANNED.DAT", 0, static_cast<int64_t>(fileBytes.size())} {}
    ChunkScan(const ChunkScan&) = delete;

    // The chunk of length positions at bytes, with lookahead bytes of the next chunk held behind
    // them; it begins at start in the file.
    ScanState At(const uint8_t* bytes, uint32_t length, uint32_t lookahead, int64_t start) {
        ScanState scan{view, file, settings, sink};
        scan.chunk = bytes;
        scan.chunkLength = length;
        scan.lookaheadLength = lookahead;
        scan.bytesRead = static_cast<uint64_t>(start + length);
        return scan;
    }

    ScanSettings settings;
    FileView view;
    ScannedFile file;
    KeepingSink sink;
};

}  // namespace delvaro::test
