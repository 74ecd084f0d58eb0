/*
 * Fits the progress line to the terminal's width and writes it over the one before. Progress sets
 * shown_, and Clear erases only while it is set.
 */
#include "scan/batch_progress.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <ostream>

#include "platform/text.h"

namespace delvaro {

BatchProgress::BatchProgress(std::ostream& err, bool showProgress)
    : err_(err), showProgress_(showProgress) {
    winsize size{};
    // One column stays free: a line that wrapped could not be taken back with \r.
    if (showProgress && ::ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 20) {
        width_ = size.ws_col - 1u;
    }
}

void BatchProgress::Progress(const std::string& file, uint64_t bytesRead, uint64_t size) {
    if (!showProgress_) return;
    const auto now = std::chrono::steady_clock::now();
    if (now - lastShown_ < std::chrono::milliseconds(100)) return;
    lastShown_ = now;
    std::string line = std::to_string(bytesRead) + " of " + std::to_string(size) + " bytes " +
                       std::to_string(PercentOf(bytesRead, size)) + "%";
    std::string path = PrintableText(file);
    // With width_ 79 and a line of 21 bytes, room is 56, so a path of 70 bytes keeps its last 53
    // after the points.
    const size_t room = width_ > line.size() + 2 ? width_ - line.size() - 2 : 0;
    if (path.size() > room) path = room > 3 ? "..." + path.substr(path.size() - (room - 3)) : "";
    err_ << "\r" << path << "  " << line << "\x1b[K" << std::flush;
    shown_ = true;
}

void BatchProgress::Clear() {
    if (!shown_) return;
    err_ << "\r\x1b[K" << std::flush;
    shown_ = false;
}

}  // namespace delvaro
