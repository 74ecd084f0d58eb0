// A file of the system's temporary folder that has no name: created unlinked, so that nothing of
// it is left behind however the program ends, and gone when its handle is closed.
#pragma once

#include <cstdint>

#include "platform/file_services.h"

namespace delvaro {

class TemporaryFile {
public:
    TemporaryFile() = default;  // none yet
    // A new one; check Open(): the folder may refuse it.
    static TemporaryFile Make();
    ~TemporaryFile();
    TemporaryFile(TemporaryFile&& other) noexcept;
    TemporaryFile& operator=(TemporaryFile&& other) noexcept;
    TemporaryFile(const TemporaryFile&) = delete;
    TemporaryFile& operator=(const TemporaryFile&) = delete;

    bool Open() const { return handle_ != 0; }
    FileHandle Handle() const { return handle_; }
    int64_t Size() const { return size_; }
    // Appends the bytes; false where the folder takes no more.
    bool Append(const uint8_t* bytes, int64_t count);
    // Empties it for another stream.
    bool Clear();

private:
    FileHandle handle_ = 0;
    int64_t size_ = 0;
};

}  // namespace delvaro
