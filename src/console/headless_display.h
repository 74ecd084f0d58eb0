// A display without a terminal: the same grid, keys from a script, no sleeping. Tests drive the
// program through it; it records the cursor and the frames of the exit effect.
#pragma once

#include <deque>
#include <string>
#include <vector>

#include "console/display.h"

namespace delvaro {

class HeadlessDisplay : public DisplayBackend {
public:
    // Keys to deliver, in order; each byte is one character code.
    void QueueKeys(const std::string& keys);
    void QueueKey(int code);
    size_t PendingKeys() const { return keys_.size(); }

    void Present(bool force) override;
    int ReadKey() override;
    bool EscapePressed() override;
    void SetCursor(bool visible, int column, int row) override;
    void ShowExitFrame(int scanLine) override;
    void Finish() override;

    bool cursorVisible = false;
    int cursorColumn = 1;
    int cursorRow = 1;
    int presentCount = 0;
    bool finished = false;
    std::vector<int> exitFrames;  // the scan lines of the frames shown

private:
    std::deque<int> keys_;
};

}  // namespace delvaro
