#include "unpack/temporary_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <utility>

namespace delvaro {

namespace {

std::string TemporaryFolder() {
    const char* folder = std::getenv("TMPDIR");
    return folder != nullptr && *folder != '\0' ? folder : "/tmp";
}

FileHandle CreateUnlinked() {
    const std::string folder = TemporaryFolder();
#if defined(O_TMPFILE)
    const int fd = ::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd > 0) return fd;
#endif
    // A file system without unnamed files: a name that goes at once.
    std::string name = folder + "/.delvar-unpacked-XXXXXX";
    const int fd2 = ::mkstemp(name.data());
    if (fd2 <= 0) return 0;
    ::unlink(name.c_str());
    ::fcntl(fd2, F_SETFD, FD_CLOEXEC);
    return fd2;
}

}  // namespace

TemporaryFile TemporaryFile::Make() {
    TemporaryFile made;
    made.handle_ = CreateUnlinked();
    return made;
}

TemporaryFile::~TemporaryFile() {
    if (handle_ != 0) CloseFile(handle_);
}

TemporaryFile::TemporaryFile(TemporaryFile&& other) noexcept
    : handle_(std::exchange(other.handle_, 0)), size_(std::exchange(other.size_, 0)) {}

TemporaryFile& TemporaryFile::operator=(TemporaryFile&& other) noexcept {
    if (this != &other) {
        if (handle_ != 0) CloseFile(handle_);
        handle_ = std::exchange(other.handle_, 0);
        size_ = std::exchange(other.size_, 0);
    }
    return *this;
}

bool TemporaryFile::Append(const uint8_t* bytes, int64_t count) {
    if (handle_ == 0) return false;
    // Positioned writes: the scan's reads of the same handle name their own positions.
    int64_t done = 0;
    while (done < count) {
        const ssize_t wrote = ::pwrite(handle_, bytes + done, static_cast<size_t>(count - done),
                                       static_cast<off_t>(size_ + done));
        if (wrote <= 0) {
            if (wrote < 0 && errno == EINTR) continue;
            return false;
        }
        done += wrote;
    }
    size_ += count;
    return true;
}

bool TemporaryFile::Clear() {
    if (handle_ == 0 || ::ftruncate(handle_, 0) != 0) return false;
    size_ = 0;
    return true;
}

}  // namespace delvaro
