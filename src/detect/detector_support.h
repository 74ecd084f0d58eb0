// The steps every detector shares: the start from the match, header fields read relative to the
// start of the embedded file, the end check, the detail line, and the report and save of the find.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace delvaro {

// Reads header fields at offsets from the start of the embedded file, through the detector handle
// and a small cached window of the file. A read that the file ends inside gives 0 (or the bytes
// that exist, padded with zeros) and sets a sticky flag.
class HeaderReader {
public:
    explicit HeaderReader(int64_t start) : start_(start) {}

    int64_t Start() const { return start_; }
    // False once any read came back short.
    bool Complete() const { return complete_; }

    uint8_t U8(int64_t offset);
    uint16_t U16(int64_t offset);    // little-endian
    uint16_t BE16(int64_t offset);
    uint32_t U32(int64_t offset);    // little-endian
    uint32_t BE32(int64_t offset);
    int32_t S32(int64_t offset) { return static_cast<int32_t>(U32(offset)); }
    std::string Bytes(int64_t offset, int64_t count);

private:
    // Copies count bytes at start + offset into out; false when the file ends inside them.
    bool Read(int64_t offset, int64_t count, uint8_t* out);

    int64_t start_;
    bool complete_ = true;
};

// The file offset of the matched position less the offset at which the signature stands inside
// its format.
int64_t StartBeforeMatch(int64_t signatureOffset);
// True when the range is not empty and ends inside the scanned file (its end may be the file's).
bool EndsInside(int64_t start, int64_t length);
// "Title: " and the title bytes as stored, on the detail line.
void ShowTitle(std::string_view title);
// "Resolution: W x H" on the detail line.
void ShowResolution(int64_t width, int64_t height);
// Stores the label, asks "Save it (Y/n/a)?" and saves the range on a yes.
void OfferFind(std::string_view label, std::string_view extension, int64_t start, int64_t length);

}  // namespace delvaro
