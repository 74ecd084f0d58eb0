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
    // Keys to deliver, in order; each byte is one character code. A read past the last one aborts
    // the program: a script that runs dry is a broken test, never a way to end the run.
    void QueueKeys(const std::string& keys);
    void QueueKey(int code);
    size_t PendingKeys() const { return keys_.size(); }

    void Present(bool force) override;
    int ReadKey() override;
    bool EscapePressed() override;
    void SetCursor(bool visible, int column, int row) override;
    void ShowExitFrame(int scanLine) override;
    // Writes why the run ended to the error stream, for a test that expects its end to match.
    void Finish(RunEnd why) override;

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
