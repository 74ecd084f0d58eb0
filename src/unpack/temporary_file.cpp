#include "unpack/temporary_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <system_error>
#include <string>
#include <thread>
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

// Freeing the blocks of a file of some GiB takes the file system a good part of a second: a
// larger file is closed in a thread of its own, so that Esc or a signal that ends the scan is
// answered at once rather than when the file is gone.
constexpr int64_t CloseAsideFrom = int64_t{256} << 20;

void Release(FileHandle handle, int64_t size) {
    if (handle == 0) return;
    if (size >= CloseAsideFrom) {
        try {
            std::thread([handle] { CloseFile(handle); }).detach();
            return;
        } catch (const std::system_error&) {
            // No thread to be had: closed here, only later.
        }
    }
    CloseFile(handle);
}

}  // namespace

TemporaryFile TemporaryFile::Make() {
    TemporaryFile made;
    made.handle_ = CreateUnlinked();
    return made;
}

TemporaryFile::~TemporaryFile() { Release(handle_, size_); }

TemporaryFile::TemporaryFile(TemporaryFile&& other) noexcept
    : handle_(std::exchange(other.handle_, 0)), size_(std::exchange(other.size_, 0)) {}

TemporaryFile& TemporaryFile::operator=(TemporaryFile&& other) noexcept {
    if (this != &other) {
        Release(handle_, size_);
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
    if (handle_ == 0) return false;
    if (size_ >= CloseAsideFrom) {
        // A new file, the old one freed aside, as truncating it costs what closing it does.
        *this = Make();
        return handle_ != 0;
    }
    if (::ftruncate(handle_, 0) != 0) return false;
    size_ = 0;
    return true;
}

}  // namespace delvaro
