/*
 * Plays queued key codes back in order to whatever reads the display and counts or records what is
 * shown, so a run needs no terminal.
 */
#include "console/headless_display.h"

#include <cstdio>
#include <cstdlib>

#include "platform/program_services.h"

namespace delvaro {

void HeadlessDisplay::QueueKeys(const std::string& keys) {
    // The cast keeps bytes from 0x80 up positive: 0xE9 is queued as 233 even where char is signed.
    for (const char c : keys) keys_.push_back(static_cast<uint8_t>(c));
}

void HeadlessDisplay::QueueKey(int code) { keys_.push_back(code); }

void HeadlessDisplay::Present(bool) { ++presentCount; }

int HeadlessDisplay::ReadKey() {
    Present(true);
    // A pending signal wins over the script, so the interrupted read leaves the queue as it was.
    if (PendingSignal() != 0) return KeyInterrupted;
    if (keys_.empty()) {
        std::fputs("headless display: a key was read after the last scripted one\n", stderr);
        std::abort();
    }
    const int key = keys_.front();
    keys_.pop_front();
    return key;
}

bool HeadlessDisplay::EscapePressed() {
    if (keys_.empty() || keys_.front() != 27) return false;
    keys_.pop_front();
    return true;
}

void HeadlessDisplay::SetCursor(bool visible, int column, int row) {
    cursorVisible = visible;
    cursorColumn = column;
    cursorRow = row;
}

void HeadlessDisplay::ShowExitFrame(int scanLine) { exitFrames.push_back(scanLine); }

void HeadlessDisplay::Finish(RunEnd why) {
    std::fprintf(stderr, "headless display: the run ended: %s\n", RunEndText(why));
    finished = true;
    cursorVisible = true;
}

}  // namespace delvaro
