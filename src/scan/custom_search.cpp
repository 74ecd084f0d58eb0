/*
 * Turns occurrences of a custom text into finds, and a given byte range into a direct copy.
 * CustomSearch walks the chunk and passes each hit to ReportCustomFind, which has CustomFind work
 * out the range and offers it to the sink. PartialCopy needs no chunk: it checks the range against
 * the file's size and hands it straight to the sink.
 */
#include "scan/custom_search.h"

#include <cstring>
#include <string>

namespace delvaro {

std::optional<Find> CustomFind(const ScanMode& mode, int64_t textOffset, int64_t fileSize) {
    const int64_t offset = mode.customOffset;
    // textOffset - offset, formed so that it cannot wrap: a start outside the file is no find.
    if (offset > 0 ? textOffset < offset : textOffset - fileSize >= offset) return {};
    // A negative offset puts the start after the text: with -4 in a file of 100 bytes, a text at
    // 95 gives start 99 and size 1, while one at 96 was refused above.
    const int64_t start = textOffset - offset;
    if (start < 0 || start >= fileSize) return {};
    Find find{start, fileSize - start, FormatId::Custom, "", mode.customText};
    find.restOfData = true;
    return find;
}

void ReportCustomFind(const ScanState& scan, int64_t textOffset) {
    const std::optional<Find> find = CustomFind(scan.settings.mode, textOffset, scan.view.Size());
    if (find) scan.sink.Offer(*find, textOffset > 0 ? textOffset - 1 : 0, scan.file);
}

void CustomSearch(const ScanState& scan) {
    const std::string_view text = scan.settings.mode.customText;
    const int64_t n = static_cast<int64_t>(text.size());
    const uint32_t length = scan.chunkLength;
    const int64_t available = int64_t{length} + scan.lookaheadLength;
    const int64_t chunkStart = scan.ChunkStart();
    const uint8_t* chunk = scan.chunk;
    std::string beyond;
    // Only starts within the chunk are tested; the lookahead bytes just complete a text that
    // crosses its end.
    for (uint32_t t = 0; t < length; ++t) {
        bool found = false;
        if (t + n <= available) {
            // An empty text matches at every position; testing n first keeps text[0] from being
            // read then.
            found = n == 0 || (chunk[t] == static_cast<uint8_t>(text[0]) &&
                               std::memcmp(chunk + t, text.data(), text.size()) == 0);
        } else if (n > 0 && chunk[t] == static_cast<uint8_t>(text[0])) {
            // A text longer than the bytes held: the rest comes from the file.
            beyond.resize(text.size());
            found = scan.view.ReadBytes(chunkStart + t, beyond.data(), n) && beyond == text;
        }
        if (found && !scan.view.Stopped()) ReportCustomFind(scan, chunkStart + t);
    }
}

std::optional<Find> PartialCopyRange(const ScanMode& mode, int64_t fileSize) {
    const int64_t begin = mode.copyBegin;
    const int64_t end = mode.copyToEnd ? fileSize : mode.copyEnd;
    // The end is exclusive: 10 to 20 copies 10 bytes, and an end equal to the begin passes as a
    // range of length 0.
    if (begin < 0 || begin >= fileSize || end < begin) return {};
    return Find{begin, end - begin, FormatId::PartialCopy};
}

void PartialCopy(const ScanSettings& settings, const ScannedFile& file, FindSink& sink) {
    const std::optional<Find> range = PartialCopyRange(settings.mode, file.size);
    if (range) sink.Copy(*range, file);
}

}  // namespace delvaro
