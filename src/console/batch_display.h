// The grid without a screen, for the runs without a terminal: nothing is shown and no key is ever
// read. With showProgress, each showing writes the progress line of the current file to the error
// stream instead.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <string>

#include "console/display.h"
#include "platform/text.h"

namespace delvaro {

class BatchDisplay : public DisplayBackend {
public:
    BatchDisplay(std::ostream& err, bool showProgress);

    // The file under scan and how far it is read, for the progress line.
    void SetProgress(const std::string& path, uint64_t bytesRead, uint64_t size);
    void Present(bool force) override;
    // Takes the progress line away before other output is written.
    void ClearProgress();
    int ReadKey() override;
    bool EscapePressed() override { return false; }
    void SetCursor(bool, int, int) override {}
    void ShowExitFrame(int) override {}
    void Finish(RunEnd) override { ClearProgress(); }
    bool ShowsGrid() const override { return false; }

private:
    std::ostream& err_;
    bool showProgress_;
    bool shown_ = false;
    size_t width_ = 79;
    std::string path_;
    uint64_t bytesRead_ = 0;
    uint64_t size_ = 0;
    std::chrono::steady_clock::time_point lastShown_{};
};

}  // namespace delvaro
