#include "platform/file_services.h"
#include "platform/test_hooks.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/statvfs.h>
#include <time.h>
#include <unistd.h>
#if defined(__linux__)
#include <linux/fs.h>
#endif

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstddef>
#include <limits>
#include <numeric>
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

bool IsHidden(const char* name) { return name[0] == '.'; }

bool IsDotEntry(const char* name) {
    return name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'));
}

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
                   FindRecord& record, std::vector<std::string>& pending) {
    int fd;
    if (relative.empty()) {
        fd = ::fcntl(rootFd, F_DUPFD_CLOEXEC, 3);
    } else {
        // O_NOFOLLOW: a linked directory could lead back up the tree.
        fd = ::openat(rootFd, relative.c_str(),
                      O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    }
    // A linked directory is passed over without a word; one that cannot be opened is told.
    if (fd < 0) {
        if (errno != ELOOP && errno != ENOTDIR) record.unreadableDirectories.push_back({relative, errno});
        return;
    }
    struct stat self {};
    if (::fstat(fd, &self) != 0 || !visited.insert({self.st_dev, self.st_ino}).second) {
        ::close(fd);
        return;
    }
    DIR* dir = ::fdopendir(fd);
    if (dir == nullptr) {
        const int error = errno;
        ::close(fd);
        record.unreadableDirectories.push_back({relative, error});
        return;
    }
    const std::string prefix = relative.empty() ? std::string() : relative + "/";
    // A folder that can be listed but not entered names its files but lets none be looked at:
    // it is told, not passed over as if it held nothing.
    int entryError = 0;
    // Only the names that match are looked at, and directories where the walk goes down: a
    // large folder costs one stat per match, not one per name.
    // Hidden names are passed over, as a shell's * passes them over, unless the mask itself begins
    // with a point.
    const bool hiddenWanted = !nameMask.empty() && nameMask.front() == '.';
    while (const dirent* entry = ::readdir(dir)) {
        if (IsDotEntry(entry->d_name) || (IsHidden(entry->d_name) && !hiddenWanted)) continue;
        const bool matches = MatchesMask(entry->d_name, nameMask);
        if (!matches && !recursive) continue;
        struct stat info {};
        if (matches) {
            if (::fstatat(fd, entry->d_name, &info, 0) == 0) {
                if (S_ISREG(info.st_mode)) {
                    record.matches.push_back(prefix + entry->d_name);
                    record.listedSizes.push_back(static_cast<int64_t>(info.st_size));
                    continue;
                }
            } else if (errno == EACCES) {
                entryError = EACCES;
            }
        }
        if (!recursive) continue;
        const bool directory =
            entry->d_type == DT_DIR ||
            (entry->d_type == DT_UNKNOWN &&
             ::fstatat(fd, entry->d_name, &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(info.st_mode));
        if (directory) pending.push_back(prefix + entry->d_name);
    }
    ::closedir(dir);
    if (entryError != 0) record.unreadableDirectories.push_back({relative, entryError});
}

// Fills the record with the facts of the next match that still exists; a file that vanished
// since the listing is passed over.
int ReportNext(FindRecord& record) {
    record.vanished.clear();
    while (record.nextIndex < record.matches.size()) {
        const std::string& name = record.matches[record.nextIndex++];
        struct stat info {};
        if (::stat((record.directory + name).c_str(), &info) != 0 || !S_ISREG(info.st_mode)) {
            record.vanished.push_back(name);
            continue;
        }
        record.name = name;
        record.size = static_cast<int64_t>(info.st_size);
        return 0;
    }
    return FindNoMoreFiles;
}

}  // namespace

int64_t BlockDeviceSize(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return -1;
    int64_t size = -1;
#if defined(BLKGETSIZE64)
    uint64_t bytes = 0;
    if (::ioctl(fd, BLKGETSIZE64, &bytes) == 0) size = static_cast<int64_t>(bytes);
#endif
    // A device that does not answer the question still tells where its end is.
    if (size < 0) size = ::lseek(fd, 0, SEEK_END);
    const int error = errno;
    ::close(fd);
    errno = error;
    return size;
}

bool KernelMadeFile(FileHandle handle) {
    struct statfs system {};
    if (::fstatfs(handle, &system) != 0) return false;
    constexpr decltype(system.f_type) Proc = 0x9fa0, Sysfs = 0x62656572;
    return system.f_type == Proc || system.f_type == Sysfs;
}

FileHandle OpenRead(const std::string& path) {
    // O_NONBLOCK keeps the open of a fifo without a writer from waiting forever; it is cleared
    // again at once so reads behave as usual. Reads of a regular file never wait on it, so
    // there it stays: two system calls less for every file of a run over many.
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return 0;
    struct stat info {};
    if (::fstat(fd, &info) != 0 || S_ISDIR(info.st_mode)) {
        const int error = S_ISDIR(info.st_mode) ? EISDIR : errno;
        ::close(fd);
        errno = error;  // the caller's message names the cause
        return 0;
    }
    if (!S_ISREG(info.st_mode)) {
        const int flags = ::fcntl(fd, F_GETFL);
        if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    }
    fd = KeepAboveZero(fd);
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

namespace {

#ifdef DELVARO_TEST_HOOKS
// The bytes reads may still deliver before they fail as a disk would; negative for no limit.
// Reads run in the reader thread too.
std::atomic<int64_t> readBudget{-1};

// The part of count that a read may deliver under the injected failure.
int64_t Budgeted(int64_t count) {
    const int64_t budget = readBudget.load();
    return budget < 0 ? count : std::min(count, budget);
}

void Spend(int64_t got) {
    int64_t budget = readBudget.load();
    while (budget >= 0 && !readBudget.compare_exchange_weak(budget, std::max<int64_t>(budget - got, 0))) {
    }
}
#else
int64_t Budgeted(int64_t count) { return count; }
void Spend(int64_t) {}
#endif

}  // namespace

#ifdef DELVARO_TEST_HOOKS
void InjectReadFailure(int64_t afterBytes) { readBudget.store(afterBytes); }

namespace {
std::atomic<int64_t> forcedRangeSize{0};
}  // namespace
void ForceRangeSize(int64_t bytes) { forcedRangeSize.store(bytes); }
int64_t ForcedRangeSize() { return forcedRangeSize.load(); }
#else
int64_t ForcedRangeSize() { return 0; }
#endif

int64_t ReadBytes(FileHandle handle, void* buffer, int64_t count) {
    if (handle <= 0 || buffer == nullptr || count <= 0) return 0;
    auto* bytes = static_cast<unsigned char*>(buffer);
    const int64_t got = TransferAll(Budgeted(count), [&](int64_t done, int64_t chunk) {
        return ::read(handle, bytes + done, static_cast<size_t>(chunk));
    });
    Spend(got);
    return got;
}

int64_t ReadAt(FileHandle handle, void* buffer, int64_t count, int64_t position) {
    if (handle <= 0 || buffer == nullptr || count <= 0 || position < 0) return 0;
    // The last byte read must have a position: the count ends where the offsets would.
    count = std::min(count, std::numeric_limits<int64_t>::max() - position);
    auto* bytes = static_cast<unsigned char*>(buffer);
    const int64_t got = TransferAll(Budgeted(count), [&](int64_t done, int64_t chunk) {
        return ::pread(handle, bytes + done, static_cast<size_t>(chunk),
                       static_cast<off_t>(position + done));
    });
    Spend(got);
    return got;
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

bool NameTaken(const std::string& path) {
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0;
}

#ifdef DELVARO_TEST_HOOKS
namespace {
std::atomic<int64_t> fileSyncs{0}, folderSyncs{0}, fileSystemSyncs{0};
}  // namespace
SyncCounts SyncsMade() { return {fileSyncs.load(), folderSyncs.load(), fileSystemSyncs.load()}; }
#define DELVARO_COUNT_SYNC(counter) ++(counter)
#else
#define DELVARO_COUNT_SYNC(counter) ((void)0)
#endif

int SyncFile(FileHandle handle) {
    DELVARO_COUNT_SYNC(fileSyncs);
    if (handle <= 0) return -EBADF;
    return ::fsync(handle) == 0 ? 0 : -errno;
}

void SyncDirectoryOf(const std::string& name) {
    DELVARO_COUNT_SYNC(folderSyncs);
    const size_t slash = name.rfind('/');
    const std::string directory =
        slash == std::string::npos ? std::string(".") : (slash == 0 ? "/" : name.substr(0, slash));
    const int fd = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    ::fsync(fd);
    ::close(fd);
}

int SyncFileSystemOf(const std::string& directory) {
    DELVARO_COUNT_SYNC(fileSystemSyncs);
    const int fd = ::open(directory.empty() ? "." : directory.c_str(),
                          O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return -errno;
    const int result = ::syncfs(fd) == 0 ? 0 : -errno;
    ::close(fd);
    return result;
}

int DeleteFile(const std::string& path) { return ::unlink(path.c_str()) == 0 ? 0 : -errno; }

bool FileExists(const std::string& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) == 0) return !S_ISDIR(info.st_mode);
    // A dangling link still takes the name: an exclusive create would fail on it.
    return ::lstat(path.c_str(), &info) == 0 && S_ISLNK(info.st_mode);
}

namespace {
// A number no other call is likely to draw, so that threads need no counter in common to name
// their temporary files apart; the exclusive create settles the rare clash.
uint64_t RandomNumber() {
    uint64_t value = 0;
    if (::getrandom(&value, sizeof value, GRND_NONBLOCK) == static_cast<ssize_t>(sizeof value)) {
        return value;
    }
    // No entropy yet (early at boot): the clock and the thread's own stack differ between calls.
    timespec now {};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    const auto here = reinterpret_cast<uintptr_t>(&now);
    return (static_cast<uint64_t>(now.tv_nsec) ^ (static_cast<uint64_t>(now.tv_sec) << 30)) *
               0x9E3779B97F4A7C15u ^
           here;
}
}  // namespace

FileHandle CreateTemporary(const std::string& directory, std::string& path) {
    std::string lead = directory;
    if (!lead.empty() && lead.back() != '/') lead += '/';
    // A name that is taken (by an earlier process of the same number, or a clash) is passed over.
    for (int attempt = 0; attempt < 1000; ++attempt) {
        const std::string candidate = lead + ".delvar-" + std::to_string(::getpid()) + "-" +
                                      std::to_string(RandomNumber()) + ".part";
        const int fd = ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0) {
            const int kept = KeepAboveZero(fd);
            if (kept < 0) {
                ::unlink(candidate.c_str());
                return 0;
            }
            path = candidate;
            return kept;
        }
        if (errno != EEXIST) return 0;
    }
    return 0;
}

int PublishFile(const std::string& temporary, const std::string& name, bool replace) {
    if (replace) return ::rename(temporary.c_str(), name.c_str()) == 0 ? 0 : -errno;
    if (::renameat2(AT_FDCWD, temporary.c_str(), AT_FDCWD, name.c_str(), RENAME_NOREPLACE) == 0) {
        return 0;
    }
    if (errno == EEXIST) return -EEXIST;
    // File systems without the no-replace rename: a link fails as well on a taken name.
    if (::link(temporary.c_str(), name.c_str()) != 0) return -errno;
    ::unlink(temporary.c_str());
    return 0;
}

int FindFirstFile(const std::string& mask, FindRecord& record, bool recursive,
                  const std::string& skipDirectory) {
    record = FindRecord{};
    record.recursive = recursive;
    const size_t slash = mask.rfind('/');
    const std::string nameMask = slash == std::string::npos ? mask : mask.substr(slash + 1);
    record.directory = slash == std::string::npos ? std::string() : mask.substr(0, slash + 1);

    // A name without wildcards that names a file is that file alone: its folder is not listed.
    // Only where no file has exactly that name is the folder searched without regard to case.
    // A hidden file named so is that file: it is hidden from masks, not from its own name.
    if (!recursive && nameMask.find_first_of("*?") == std::string::npos && !nameMask.empty()) {
        struct stat info {};
        if (::stat((record.directory + nameMask).c_str(), &info) == 0 && S_ISREG(info.st_mode)) {
            // Just looked at: its facts are reported as they are, without a second look.
            record.matches.push_back(nameMask);
            record.listedSizes.push_back(static_cast<int64_t>(info.st_size));
            record.nextIndex = 1;
            record.name = nameMask;
            record.size = static_cast<int64_t>(info.st_size);
            return 0;
        }
    }

    const std::string opened = record.directory.empty() ? std::string(".") : record.directory;
    const int rootFd = ::open(opened.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (rootFd < 0) {
        // A folder that is there but may not be read is told; one that is not there is no match.
        if (errno == EACCES) record.unreadableDirectories.push_back({"", errno});
        return FindPathNotFound;
    }

    std::set<std::pair<dev_t, ino_t>> visited;
    struct stat skipped {};
    struct stat root {};
    // Counted as visited, so the walk passes it over; never the mask's own directory, though.
    if (!skipDirectory.empty() && ::stat(skipDirectory.c_str(), &skipped) == 0 &&
        S_ISDIR(skipped.st_mode) &&
        (::fstat(rootFd, &root) != 0 ||
         std::make_pair(root.st_dev, root.st_ino) != std::make_pair(skipped.st_dev, skipped.st_ino))) {
        visited.insert({skipped.st_dev, skipped.st_ino});
    }
    std::vector<std::string> pending{std::string()};
    while (!pending.empty()) {
        const std::string relative = std::move(pending.back());
        pending.pop_back();
        ListDirectory(rootFd, relative, nameMask, recursive, visited, record, pending);
    }
    ::close(rootFd);

    // Sorted by name, each size kept beside its name.
    std::vector<size_t> order(record.matches.size());
    std::iota(order.begin(), order.end(), size_t{0});
    std::sort(order.begin(), order.end(),
              [&](size_t a, size_t b) { return record.matches[a] < record.matches[b]; });
    std::vector<std::string> names;
    std::vector<int64_t> sizes;
    names.reserve(order.size());
    sizes.reserve(order.size());
    for (const size_t i : order) {
        names.push_back(std::move(record.matches[i]));
        sizes.push_back(record.listedSizes[i]);
    }
    record.matches = std::move(names);
    record.listedSizes = std::move(sizes);
    return ReportNext(record);
}

int FindNextFile(FindRecord& record) { return ReportNext(record); }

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

#ifdef DELVARO_TEST_HOOKS
namespace {
std::atomic<int64_t> injectedFreeSpace{-1};
}  // namespace
void InjectFreeSpace(int64_t bytes) { injectedFreeSpace.store(bytes); }
#endif

int64_t FreeSpace(const std::string& path) {
#ifdef DELVARO_TEST_HOOKS
    if (const int64_t injected = injectedFreeSpace.load(); injected >= 0) return injected;
#endif
    struct statvfs info {};
    if (::statvfs(path.c_str(), &info) != 0) return -1;
    const uint64_t unit = info.f_frsize != 0 ? info.f_frsize : info.f_bsize;
    const uint64_t blocks = info.f_bavail;
    constexpr auto kMax = static_cast<uint64_t>(std::numeric_limits<int64_t>::max());
    if (unit != 0 && blocks > kMax / unit) return std::numeric_limits<int64_t>::max();
    return static_cast<int64_t>(blocks * unit);
}

int64_t FileSystemSize(const std::string& path) {
    struct statvfs info {};
    if (::statvfs(path.c_str(), &info) != 0) return -1;
    const uint64_t unit = info.f_frsize != 0 ? info.f_frsize : info.f_bsize;
    constexpr auto kMax = static_cast<uint64_t>(std::numeric_limits<int64_t>::max());
    if (unit != 0 && info.f_blocks > kMax / unit) return std::numeric_limits<int64_t>::max();
    return static_cast<int64_t>(info.f_blocks * unit);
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
