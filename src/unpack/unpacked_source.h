// The bytes a find inside compressed data lies in, unpacked again from the scanned file along its
// chain, for a save or a decoder: the scan's own temporary files are gone by then.
#pragma once

#include <optional>
#include <vector>

#include "detect/file_view.h"
#include "extract/find_sink.h"
#include "unpack/temporary_file.h"

namespace delvaro {

// The innermost stream of the chain as a file the savers copy from: the scanned file's path, a
// temporary file's handle and the stream's size. It stays valid until the next call in this
// thread, which reuses it where the chain is the same. None where a stream does not unpack to the
// size the scan found (the file changed since) or no temporary file can be made.
std::optional<ScannedFile> UnpackedSource(const ScannedFile& scanned,
                                          const std::vector<WithinLink>& chain);

// The same from data of no file (the library's bytes): path names them; nothing is reused, as
// their identity is not known. The result holds the temporary file its handle is of.
struct UnpackedBytes {
    ScannedFile file;
    std::vector<TemporaryFile> levels;
};
std::optional<UnpackedBytes> UnpackedSource(const FileView& outer, const std::string& path,
                                            const std::vector<WithinLink>& chain);

}  // namespace delvaro
