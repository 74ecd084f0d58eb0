/*
 * Keeps count of the bytes scanned and written, and decides from them and the free disk space
 * whether another save fits. Saw raises the default limit and Wrote uses it up, so both must be
 * called as the run goes on for Allows to answer rightly.
 */
#include "extract/output_budget.h"

#include <algorithm>
#include <limits>

#include "platform/file_services.h"

namespace delvaro {

namespace {

constexpr int64_t Max = std::numeric_limits<int64_t>::max();

// The free space a run leaves: 64 MiB, or a twentieth of a small file system.
int64_t MarginOf(const std::string& directory) {
    const int64_t size = FileSystemSize(directory);
    constexpr int64_t Margin = int64_t{64} << 20;
    // A file system of 1000 MiB keeps 50 MiB free; from 1280 MiB up the margin is 64 MiB. A
    // negative size means unknown and takes the full margin.
    return size < 0 ? Margin : std::min(Margin, size / 20);
}

}  // namespace

void OutputBudget::Saw(const ScannedFile& file) {
    // Only the last path is remembered, so the finds of one file must come in a row for its size
    // to count once.
    if (file.path == lastPath_) return;
    lastPath_ = file.path;
    // The sum stops at the maximum instead of overflowing.
    scanned_ = file.size > Max - scanned_ ? Max : scanned_ + std::max<int64_t>(file.size, 0);
}

int64_t OutputBudget::Limit() const {
    if (fixed_) return *fixed_;
    return scanned_ > Max / 4 ? Max : 4 * scanned_;
}

bool OutputBudget::Allows(int64_t bytes, const std::string& directory) const {
    if (bytes > Limit() - written_) return false;
    const std::string folder = directory.empty() ? std::string(".") : directory;
    const int64_t free = FreeSpace(folder);
    // Free space that cannot be told does not block the save.
    return free < 0 || bytes <= free - MarginOf(folder);
}

std::optional<int64_t> ParseByteCount(const std::string& text) {
    size_t digits = 0;
    while (digits < text.size() && text[digits] >= '0' && text[digits] <= '9') ++digits;
    // At most one character may follow the digits: "64K" gives 65536, "64KB" nothing.
    if (digits == 0 || text.size() - digits > 1) return {};
    int shift = 0;
    if (digits < text.size()) {
        switch (text[digits]) {
            case 'K': case 'k': shift = 10; break;
            case 'M': case 'm': shift = 20; break;
            case 'G': case 'g': shift = 30; break;
            case 'T': case 't': shift = 40; break;
            default: return {};
        }
    }
    int64_t value = 0;
    for (size_t i = 0; i < digits; ++i) {
        const int digit = text[i] - '0';
        if (value > (Max - digit) / 10) return {};
        value = value * 10 + digit;
    }
    // Checked before the shift: 8388607T still fits, 8388608T would be 2^63.
    if (value > (Max >> shift)) return {};
    return value << shift;
}

}  // namespace delvaro
