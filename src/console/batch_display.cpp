/*
 * Redraws one progress line in place on the error stream and escapes outside text for a terminal.
 * SetProgress only stores the path and counts; Present draws them, at most every 100 ms unless
 * forced, with the path passed through PrintableText. ClearProgress has to come before other
 * output, which would otherwise land on the same line.
 */
#include "console/batch_display.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <ostream>
#include <string>

#include "console/cp437.h"
#include "console/keyboard.h"
#include "console/screen.h"

namespace delvaro {

std::string PrintableText(const std::string& name) {
    static const char* hex = "0123456789abcdef";
    std::string shown;
    shown.reserve(name.size());
    auto escape = [&](unsigned char c) {
        switch (c) {
            case 0x1B: shown += "\\e"; return;
            case '\n': shown += "\\n"; return;
            case '\t': shown += "\\t"; return;
            case '\r': shown += "\\r"; return;
            default:
                shown += "\\x";
                shown += hex[c >> 4];
                shown += hex[c & 15];
        }
    };
    for (size_t i = 0; i < name.size();) {
        const Utf8Sequence sequence = DecodeUtf8(std::string_view(name).substr(i));
        const auto c = static_cast<unsigned char>(name[i]);
        const bool complete = sequence.status == Utf8Status::Complete;
        // U+009B is valid UTF-8 but a terminal control, so its two bytes come out as \xc2\x9b.
        if (!complete || (sequence.codePoint >= 0x80 && sequence.codePoint < 0xA0)) {
            for (size_t k = 0; k < sequence.length; ++k) {
                escape(static_cast<unsigned char>(name[i + k]));
            }
        } else if (c < 0x20 || c == 0x7F) {
            escape(c);
        } else if (c == '\\') {
            shown += "\\\\";
        } else {
            shown.append(name, i, sequence.length);
        }
        // The length is at least 1 even for broken input, so the loop always ends.
        i += sequence.length;
    }
    return shown;
}

BatchDisplay::BatchDisplay(std::ostream& err, bool showProgress)
    : err_(err), showProgress_(showProgress) {
    winsize size{};
    if (showProgress && ::ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 20) {
        // One column stays free so that a full line does not wrap: 80 columns give 79.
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
    // With width 79 and a line of 21 characters, room is 56, and a longer path shows "..." and its
    // last 53 bytes. The test keeps the unsigned subtraction from wrapping.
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

// Answers at once, so a caller waiting for a key ends its run instead of hanging.
int BatchDisplay::ReadKey() { return KeyInterrupted; }

}  // namespace delvaro
