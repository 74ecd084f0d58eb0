#include "detect/detector_support.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "console/screen.h"
#include "extract/report_find.h"
#include "extract/save_extract.h"
#include "platform/file_services.h"
#include "scan/scan_state.h"

namespace delvaro {

namespace {

// Most headers lie in the first few kilobytes of their file: one window read serves a detector
// that rejects, and usually the whole header of one that accepts.
constexpr int64_t WindowSize = 4096;
uint8_t window[WindowSize];
int64_t windowStart = -1;
int64_t windowLength = 0;
uint64_t windowSerial = 0;

bool WindowHolds(int64_t position, int64_t count) {
    return windowSerial == scanState.fileSerial && windowStart >= 0 && position >= windowStart &&
           position - windowStart + count <= windowLength;
}

// Reads count bytes at position of the scanned file into out, zero-padded; returns how many
// of them exist.
int64_t ReadFile(int64_t position, int64_t count, uint8_t* out) {
    std::memset(out, 0, static_cast<size_t>(std::max<int64_t>(count, 0)));
    if (position < 0 || count <= 0) return 0;
    if (count > WindowSize) {
        if (SeekTo(scanState.detectHandle, position, SeekFromStart) != position) return 0;
        return ReadBytes(scanState.detectHandle, out, count);
    }
    if (!WindowHolds(position, count)) {
        windowSerial = scanState.fileSerial;
        windowStart = position;
        windowLength = 0;
        if (SeekTo(scanState.detectHandle, position, SeekFromStart) == position) {
            windowLength = ReadBytes(scanState.detectHandle, window, WindowSize);
        }
    }
    const int64_t available = std::clamp<int64_t>(windowStart + windowLength - position, 0, count);
    std::memcpy(out, window + (position - windowStart), static_cast<size_t>(available));
    return available;
}

}  // namespace

bool HeaderReader::Read(int64_t offset, int64_t count, uint8_t* out) {
    const bool whole = offset >= 0 && start_ <= std::numeric_limits<int64_t>::max() - offset &&
                       ReadFile(start_ + offset, count, out) == count;
    if (!whole) complete_ = false;
    return whole;
}

uint8_t HeaderReader::U8(int64_t offset) {
    uint8_t b[1];
    return Read(offset, 1, b) ? b[0] : 0;
}

uint16_t HeaderReader::U16(int64_t offset) {
    uint8_t b[2];
    return Read(offset, 2, b) ? static_cast<uint16_t>(b[0] | b[1] << 8) : 0;
}

uint16_t HeaderReader::BE16(int64_t offset) {
    uint8_t b[2];
    return Read(offset, 2, b) ? static_cast<uint16_t>(b[0] << 8 | b[1]) : 0;
}

uint32_t HeaderReader::U32(int64_t offset) {
    uint8_t b[4];
    if (!Read(offset, 4, b)) return 0;
    return uint32_t{b[0]} | uint32_t{b[1]} << 8 | uint32_t{b[2]} << 16 | uint32_t{b[3]} << 24;
}

uint32_t HeaderReader::BE32(int64_t offset) { return SwapLong(U32(offset)); }

std::string HeaderReader::Bytes(int64_t offset, int64_t count) {
    std::string bytes(static_cast<size_t>(std::max<int64_t>(count, 0)), '\0');
    if (!Read(offset, count, reinterpret_cast<uint8_t*>(bytes.data()))) bytes.assign(bytes.size(), '\0');
    return bytes;
}

int64_t StartBeforeMatch(int64_t signatureOffset) { return MatchStart() - signatureOffset; }

bool EndsInside(int64_t start, int64_t length) {
    // start + length <= size, written so that no sum can overflow.
    return length > 0 && start >= 0 && start <= FileSize() && length <= FileSize() - start;
}

void ShowTitle(std::string_view title) {
    WriteAt("Title: " + std::string(title), 2, DetailLine, AttrDetail);
}

void ShowResolution(int64_t width, int64_t height) {
    WriteAt("Resolution: " + NumberText(width, 0) + " x " + NumberText(height, 0), 2, DetailLine,
            AttrDetail);
}

void OfferFind(std::string_view label, std::string_view extension, int64_t start, int64_t length) {
    scanState.foundLabel = label;
    if (ReportFind(scanState.foundLabel, start)) SaveExtract(std::string(extension), start, length);
}

}  // namespace delvaro
