/*
 * Keeps one progress line on the error stream, rewritten in place: SetProgress only stores the
 * figures, Present draws them, and shown_ tells ClearProgress whether there is a line to erase.
 */
#include "console/batch_display.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <ostream>
#include <string>

#include "console/keyboard.h"
#include "console/screen.h"

namespace delvaro {

BatchDisplay::BatchDisplay(std::ostream& err, bool showProgress)
    : err_(err), showProgress_(showProgress) {
    winsize size{};
    if (showProgress && ::ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 20) {
        // One column stays free so that the line does not wrap, as "\r" returns only to the start
        // of the last row.
        width_ = size.ws_col - 1u;
    }
}

void BatchDisplay::SetProgress(const std::string& path, uint64_t bytesRead, uint64_t size) {
    path_ = path;
    bytesRead_ = bytesRead;
    size_ = size;
}

void BatchDisplay::Present(bool force) {
    if (!showProgress_) return;
    const auto now = std::chrono::steady_clock::now();
    if (!force && now - lastShown_ < std::chrono::milliseconds(100)) return;
    lastShown_ = now;
    std::string line = std::to_string(bytesRead_) + " of " + std::to_string(size_) + " bytes " +
                       std::to_string(PercentOf(bytesRead_, size_)) + "%";
    std::string path = PrintableText(path_);
    // The test keeps the unsigned subtraction from wrapping. With width 79 and a 30-byte line,
    // room is 47: a 60-byte path becomes "..." and its last 44 bytes.
    const size_t room = width_ > line.size() + 2 ? width_ - line.size() - 2 : 0;
    if (path.size() > room) path = room > 3 ? "..." + path.substr(path.size() - (room - 3)) : "";
    err_ << "\r" << path << "  " << line << "\x1b[K" << std::flush;
    shown_ = true;
}

void BatchDisplay::ClearProgress() {
    if (!shown_) return;
    err_ << "\r\x1b[K" << std::flush;
    shown_ = false;
}

// Returns at once, so a caller waiting for a key is never blocked.
int BatchDisplay::ReadKey() { return KeyInterrupted; }

}  // namespace delvaro
