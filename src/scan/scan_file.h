// The scan of one file: two handles, 32768-byte chunks with the read progress row, the searches on
// each chunk, the Esc poll after each.
#pragma once

#include <string>

#include "detect/file_view.h"

namespace delvaro {

// Scans the file named by currentPath, whose find record is in fileRecord. False when the file
// could not be opened or a read failed before its end; the caller goes on with the next file. It
// does not return when Esc is pressed.
bool ScanFile();

// Called after the searches of every chunk with the file as the detectors see it; lets tests see
// the chunk sequence. None by default.
using ChunkObserver = void (*)(const FileView& file);
void SetChunkObserver(ChunkObserver observer);

// The form in which a path is shown on the screen: CP437, upper-cased, and shortened at its front
// to at most width characters.
std::string ShownPath(const std::string& path, size_t width);

}  // namespace delvaro
