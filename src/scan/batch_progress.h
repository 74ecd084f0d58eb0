// The progress line of a run without a screen: on a terminal, the file under scan and how far it
// is read, rewritten in place on the error stream and taken away before other output.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <string>

#include "scan/scan_file.h"

namespace delvaro {

class BatchProgress final : public ScanObserver {
public:
    // Without showProgress nothing is ever written.
    BatchProgress(std::ostream& err, bool showProgress);

    // Shows the line unless it was shown less than 0.1 s ago.
    void Progress(const std::string& path, uint64_t bytesRead, uint64_t size) override;
    // Takes the line away before other output is written.
    void Clear();

private:
    std::ostream& err_;
    bool showProgress_;
    bool shown_ = false;
    size_t width_ = 79;
    std::chrono::steady_clock::time_point lastShown_{};
};

}  // namespace delvaro
