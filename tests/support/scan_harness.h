// Detector tests through the real scan: the bytes of a file go to disk, the program's file loop
// scans that one file, and every question it asks is answered and recorded as a find.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace delvaro::test {

struct Find {
    std::string label;       // the question's text before " found at position "
    int64_t position = 0;    // the number after it
    std::string detail;      // row 11 from column 2 during the question, without trailing blanks
    std::string savedName;   // the automatic name taken, e.g. "1.MOD"; empty when not saved
    std::string savedBytes;  // the contents of that file
};

struct ScanOptions {
    bool save = true;         // answer every "Save it (Y/n/a)?" with Y, or with n when false
    std::string optionText1;  // the option words of the command line, e.g. "X"
    std::string optionText2;
    // Runs after the searches of every chunk, with the chunk, the scan state and both handles as
    // the detectors see them: a way to call a detector that no search of the program calls yet.
    void (*afterEachChunk)() = nullptr;
};

// Scans a file holding exactly these bytes and returns its finds in the order they were asked
// about. A question the harness does not expect (an overwrite, a failed save) fails the test.
std::vector<Find> ScanForFinds(const std::string& fileBytes, const ScanOptions& options = {});

}  // namespace delvaro::test
