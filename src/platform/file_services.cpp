#include "platform/file_services.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstddef>
#include <limits>
#include <set>
#include <utility>

namespace delvaro {

namespace {

// One read or write call moves at most this much, well inside ssize_t on every platform.
constexpr int64_t kMaxTransfer = int64_t{1} << 30;

// A handle of 0 reads as failure to every caller, so a descriptor that landed on 0 (stdin closed)
// is moved above the standard three.
int KeepAboveZero(int fd) {
    if (fd != 0) return fd;
    const int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
    ::close(fd);
    return moved < 0 ? -1 : moved;
}

int AttributesFromMode(mode_t mode) {
    return ((mode & S_IWUSR) == 0 ? AttrReadOnly : 0) | AttrArchive;
}

bool IsHidden(const char* name) { return name[0] == '.'; }

char FoldCase(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// "*" and "?" with single-star backtracking: each star only ever restarts from the latest one,
// so the work stays within name length times mask length whatever the mask.
bool WildcardMatch(const std::string& name, size_t nameEnd, const std::string& mask,
                   size_t maskEnd) {
    size_t n = 0;
    size_t m = 0;
    size_t starMask = std::string::npos;
    size_t starName = 0;
    while (n < nameEnd) {
        if (m < maskEnd && mask[m] == '*') {
            starMask = m++;
            starName = n;
        } else if (m < maskEnd && (mask[m] == '?' || FoldCase(mask[m]) == FoldCase(name[n]))) {
            ++m;
            ++n;
        } else if (starMask != std::string::npos) {
            m = starMask + 1;
            n = ++starName;
        } else {
            return false;
        }
    }
    while (m < maskEnd && mask[m] == '*') ++m;
    return m == maskEnd;
}

// Lists one directory, opened relative to rootFd, appending the matching regular files and the
// subdirectories still to visit. Names are relative to the root.
void ListDirectory(int rootFd, const std::string& relative, const std::string& nameMask,
                   bool recursive, std::set<std::pair<dev_t, ino_t>>& visited,
                   std::vector<std::string>& matches, std::vector<std::string>& pending) {
    int fd;
    if (relative.empty()) {
        fd = ::fcntl(rootFd, F_DUPFD_CLOEXEC, 3);
    } else {
        // O_NOFOLLOW: a linked directory could lead back up the tree.
        fd = ::openat(rootFd, relative.c_str(),
                      O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    }
    if (fd < 0) return;
    struct stat self {};
    if (::fstat(fd, &self) != 0 || !visited.insert({self.st_dev, self.st_ino}).second) {
        ::close(fd);
        return;
    }
    DIR* dir = ::fdopendir(fd);
    if (dir == nullptr) {
        ::close(fd);
        return;
    }
    const std::string prefix = relative.empty() ? std::string() : relative + "/";
    while (const dirent* entry = ::readdir(dir)) {
        if (IsHidden(entry->d_name)) continue;
        struct stat info {};
        if (::fstatat(fd, entry->d_name, &info, 0) == 0 && S_ISREG(info.st_mode)) {
            if (MatchesMask(entry->d_name, nameMask)) matches.push_back(prefix + entry->d_name);
            continue;
        }
        if (recursive && ::fstatat(fd, entry->d_name, &info, AT_SYMLINK_NOFOLLOW) == 0 &&
            S_ISDIR(info.st_mode)) {
            pending.push_back(prefix + entry->d_name);
        }
    }
    ::closedir(dir);
}

// Fills the record with the facts of the next match that still exists; a file that vanished
// since the listing is passed over.
int ReportNext(FindRecord& record) {
    while (record.nextIndex < record.matches.size()) {
        const std::string& name = record.matches[record.nextIndex++];
        struct stat info {};
        if (::stat((record.directory + name).c_str(), &info) != 0 || !S_ISREG(info.st_mode)) {
            continue;
        }
        record.name = name;
        record.size = static_cast<int64_t>(info.st_size);
        record.attributes = static_cast<uint8_t>(AttributesFromMode(info.st_mode));
        return 0;
    }
    return FindNoMoreFiles;
}

// Kept so that a signal arriving mid-update never sees a half-written path: the flag is cleared
// before the path changes and set after, and the restore itself allocates nothing.
std::string g_rememberedPath;
mode_t g_rememberedMode = 0;
volatile std::sig_atomic_t g_modeRemembered = 0;

// The directory that the searches below a mask's own directory never enter.
bool g_skipSet = false;
std::pair<dev_t, ino_t> g_skipped{};

}  // namespace

FileHandle OpenRead(const std::string& path) {
    // O_NONBLOCK keeps the open of a fifo without a writer from waiting forever; it is cleared
    // again at once so reads behave as usual.
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return 0;
    struct stat info {};
    if (::fstat(fd, &info) != 0 || S_ISDIR(info.st_mode)) {
        ::close(fd);
        return 0;
    }
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    fd = KeepAboveZero(fd);
    return fd < 0 ? 0 : fd;
}

FileHandle CreateNew(const std::string& path) {
    const int fd = KeepAboveZero(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
    return fd < 0 ? 0 : fd;
}

namespace {

// Moves count bytes in transfers of at most kMaxTransfer, looping over short ones and EINTR, until
// a transfer fails or moves nothing. transfer(done, chunk) moves chunk bytes at done.
template <class Transfer>
int64_t TransferAll(int64_t count, Transfer transfer) {
    int64_t done = 0;
    while (done < count) {
        const ssize_t moved = transfer(done, std::min(count - done, kMaxTransfer));
        if (moved < 0) {
            if (errno == EINTR) continue;
            break;
        }
        if (moved == 0) break;
        done += moved;
    }
    return done;
}

}  // namespace

int64_t ReadBytes(FileHandle handle, void* buffer, int64_t count) {
    if (handle <= 0 || buffer == nullptr || count <= 0) return 0;
    auto* bytes = static_cast<unsigned char*>(buffer);
    return TransferAll(count, [&](int64_t done, int64_t chunk) {
        return ::read(handle, bytes + done, static_cast<size_t>(chunk));
    });
}

int64_t ReadAt(FileHandle handle, void* buffer, int64_t count, int64_t position) {
    if (handle <= 0 || buffer == nullptr || count <= 0 || position < 0) return 0;
    // The last byte read must have a position: the count ends where the offsets would.
    count = std::min(count, std::numeric_limits<int64_t>::max() - position);
    auto* bytes = static_cast<unsigned char*>(buffer);
    return TransferAll(count, [&](int64_t done, int64_t chunk) {
        return ::pread(handle, bytes + done, static_cast<size_t>(chunk),
                       static_cast<off_t>(position + done));
    });
}

void AdviseSequential(FileHandle handle) {
    if (handle > 0) ::posix_fadvise(handle, 0, 0, POSIX_FADV_SEQUENTIAL);
}

int64_t WriteBytes(FileHandle handle, const void* buffer, int64_t count) {
    if (handle <= 0 || buffer == nullptr || count <= 0) return 0;
    const auto* bytes = static_cast<const unsigned char*>(buffer);
    return TransferAll(count, [&](int64_t done, int64_t chunk) {
        return ::write(handle, bytes + done, static_cast<size_t>(chunk));
    });
}

int64_t SeekTo(FileHandle handle, int64_t offset, int origin) {
    int whence;
    if (origin == SeekFromStart) {
        whence = SEEK_SET;
    } else if (origin == SeekFromCurrent) {
        whence = SEEK_CUR;
    } else {
        return -1;
    }
    if (handle <= 0) return -1;
    const off_t position = ::lseek(handle, static_cast<off_t>(offset), whence);
    return position < 0 ? -1 : static_cast<int64_t>(position);
}

int CloseFile(FileHandle handle) {
    if (handle <= 0) return -EBADF;
    // Linux releases the descriptor even when close reports EINTR, so it is never retried.
    return ::close(handle) == 0 ? 0 : -errno;
}

int DeleteFile(const std::string& path) { return ::unlink(path.c_str()) == 0 ? 0 : -errno; }

bool FileExists(const std::string& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) == 0) return !S_ISDIR(info.st_mode);
    // A dangling link still takes the name: CreateNew would fail on it.
    return ::lstat(path.c_str(), &info) == 0 && S_ISLNK(info.st_mode);
}

int GetAttributes(const std::string& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) return -errno;
    return AttributesFromMode(info.st_mode);
}

int SetAttributes(const std::string& path, int attributes) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) return -errno;
    const mode_t old = info.st_mode & 07777;
    const mode_t wanted = (attributes & AttrReadOnly) != 0 ? (old & ~mode_t{S_IWUSR})
                                                           : (old | S_IWUSR);
    if (wanted == old) return 0;
    return ::chmod(path.c_str(), wanted) == 0 ? 0 : -errno;
}

void RememberModeForExit(const std::string& path) {
    g_modeRemembered = 0;
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) return;
    g_rememberedPath = path;
    g_rememberedMode = info.st_mode & 07777;
    g_modeRemembered = 1;
}

void ForgetModeForExit() { g_modeRemembered = 0; }

void RestoreModeAtExit() {
    if (g_modeRemembered == 0) return;
    g_modeRemembered = 0;
    ::chmod(g_rememberedPath.c_str(), g_rememberedMode);
}

int FindFirstFile(const std::string& mask, FindRecord& record, bool recursive) {
    record = FindRecord{};
    record.recursive = recursive;
    const size_t slash = mask.rfind('/');
    const std::string nameMask = slash == std::string::npos ? mask : mask.substr(slash + 1);
    record.directory = slash == std::string::npos ? std::string() : mask.substr(0, slash + 1);

    const std::string opened = record.directory.empty() ? std::string(".") : record.directory;
    const int rootFd = ::open(opened.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (rootFd < 0) return FindPathNotFound;

    std::set<std::pair<dev_t, ino_t>> visited;
    struct stat root {};
    // Counted as visited, so the walk passes it over; never the mask's own directory, though.
    if (g_skipSet && (::fstat(rootFd, &root) != 0 ||
                      std::make_pair(root.st_dev, root.st_ino) != g_skipped)) {
        visited.insert(g_skipped);
    }
    std::vector<std::string> pending{std::string()};
    while (!pending.empty()) {
        const std::string relative = std::move(pending.back());
        pending.pop_back();
        ListDirectory(rootFd, relative, nameMask, recursive, visited, record.matches, pending);
    }
    ::close(rootFd);

    std::sort(record.matches.begin(), record.matches.end());
    return ReportNext(record);
}

int FindNextFile(FindRecord& record) { return ReportNext(record); }

void SkipDirectoryInSearches(const std::string& path) {
    struct stat info {};
    g_skipSet = !path.empty() && ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
    if (g_skipSet) g_skipped = {info.st_dev, info.st_ino};
}

bool MatchesMask(const std::string& name, const std::string& mask) {
    if (WildcardMatch(name, name.size(), mask, mask.size())) return true;
    // "FOO.*" stands for FOO with any extension, none included.
    const size_t n = mask.size();
    if (n >= 2 && mask[n - 2] == '.' && mask[n - 1] == '*' &&
        name.find('.') == std::string::npos) {
        return WildcardMatch(name, name.size(), mask, n - 2);
    }
    return false;
}

int64_t FreeSpace(const std::string& path) {
    struct statvfs info {};
    if (::statvfs(path.c_str(), &info) != 0) return -1;
    const uint64_t unit = info.f_frsize != 0 ? info.f_frsize : info.f_bsize;
    const uint64_t blocks = info.f_bavail;
    constexpr auto kMax = static_cast<uint64_t>(std::numeric_limits<int64_t>::max());
    if (unit != 0 && blocks > kMax / unit) return std::numeric_limits<int64_t>::max();
    return static_cast<int64_t>(blocks * unit);
}

SplitResult SplitPath(const std::string& path) {
    SplitResult result;
    const size_t slash = path.rfind('/');
    const size_t nameStart = slash == std::string::npos ? 0 : slash + 1;
    result.directory = path.substr(0, nameStart);
    const size_t point = path.find('.', nameStart);
    if (point == std::string::npos) {
        result.name = path.substr(nameStart);
    } else {
        result.name = path.substr(nameStart, point - nameStart);
        result.extension = path.substr(point);
    }
    return result;
}

}  // namespace delvaro
