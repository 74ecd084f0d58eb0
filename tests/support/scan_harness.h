// Detector tests through the real scan: the bytes of a file go to disk, the program's file loop
// scans that one file, and every question it asks is answered and recorded as a find.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "scan/scan_state.h"

namespace delvaro::test {

// A find as the scan asked about it.
struct Asked {
    std::string label;       // as offered
    int64_t position = 0;    // where the question says it was found
    int64_t start = 0;       // the range the find would save
    int64_t length = 0;
    std::string detail;      // the detail line's text
    std::string savedName;   // the automatic name taken, e.g. "1.MOD"; empty when not saved
    std::string savedBytes;  // the contents of that file
};

// The custom search for the text, each find beginning offset bytes before it.
inline ScanMode CustomMode(const std::string& text, int64_t offset) {
    ScanMode mode;
    mode.kind = ScanMode::Custom;
    mode.customText = text;
    mode.customOffset = offset;
    return mode;
}

struct ScanOptions {
    bool save = true;  // answer every "Save it (Y/n/a)?" with Y, or with n when false
    ScanMode mode;
};

// Scans a file holding exactly these bytes and returns its finds in the order they were asked
// about. A question the harness does not expect (an overwrite, a failed save) fails the test.
std::vector<Asked> ScanForFinds(const std::string& fileBytes, const ScanOptions& options = {});

}  // namespace delvaro::test
