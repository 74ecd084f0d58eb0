// The custom header search ("!TEXT OFFSET") and the partial copy ("#BEGIN END").
#pragma once

#include <cstdint>
#include <optional>

#include "detect/detector_support.h"
#include "scan/scan_state.h"

namespace delvaro {

// Looks for the mode's custom text at every position of the current chunk, the text running on
// into the next chunk where it must, and offers each place found.
void CustomSearch(const ScanState& scan);

// The find for the text found at textOffset: it begins the mode's offset before the text and
// runs to the end of the file; none when that start lies outside the file.
std::optional<Find> CustomFind(const ScanMode& mode, int64_t textOffset, int64_t fileSize);
// Offers it, reported at the byte before the text (at 0 for a text at the file's start).
void ReportCustomFind(const ScanState& scan, int64_t textOffset);

// The range of the partial copy of a file of this size; none when it copies nothing (a begin
// below 0 or at or past the end of the file, an end before the begin).
std::optional<Find> PartialCopyRange(const ScanMode& mode, int64_t fileSize);
// Hands the range of the file to the sink to be saved without a question.
void PartialCopy(const ScanSettings& settings, const ScannedFile& file, FindSink& sink);

}  // namespace delvaro
