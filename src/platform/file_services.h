// The operating system's file services, on POSIX. Every call returns at once with its result;
// none shows a message. Offsets, sizes and positions are 64-bit throughout.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace delvaro {

// A file descriptor; 0 means the open or create failed.
using FileHandle = int;

// 0 on failure, errno telling why (EISDIR for a directory).
FileHandle OpenRead(const std::string& path);
// Reads up to count bytes, looping over short transfers and EINTR; fewer at the end of the file,
// 0 at or past it and on failure. A short read leaves the rest of the buffer untouched.
int64_t ReadBytes(FileHandle handle, void* buffer, int64_t count);
// Reads up to count bytes at the position without moving the handle's own position; the same
// results as ReadBytes.
int64_t ReadAt(FileHandle handle, void* buffer, int64_t count, int64_t position);
// Tells the system that the file will be read from start to end, so that it reads ahead.
void AdviseSequential(FileHandle handle);
// Writes count bytes, looping over short transfers and EINTR; returns the bytes written, which
// is less than count only when the write failed (disk full, I/O error).
int64_t WriteBytes(FileHandle handle, const void* buffer, int64_t count);
inline constexpr int SeekFromStart = 0;
inline constexpr int SeekFromCurrent = 1;
// Returns the new position, or -1 on failure.
int64_t SeekTo(FileHandle handle, int64_t offset, int origin);
// 0, or a negative error code.
int CloseFile(FileHandle handle);
// Waits until the file's data is on the disk; 0, or a negative error code.
int SyncFile(FileHandle handle);
// Waits until the directory that holds the name records it (a rename into it included).
void SyncDirectoryOf(const std::string& name);
// Waits until everything written to the file system that holds the directory is on the disk;
// 0, or a negative error code.
int SyncFileSystemOf(const std::string& directory);
int DeleteFile(const std::string& path);
// True when the path names something that is not a directory (a dangling link included).
bool FileExists(const std::string& path);
// True when anything at all stands under the name: a file, a directory, a dangling link.
bool NameTaken(const std::string& path);

// Creates a new empty file of the program's own in the directory, named .delvar-<pid>-<n>.part so
// that nobody takes it for an extract (and the searches pass it over, as every name with a leading
// point), n a random number, so that threads that save at once never take one another's; its path
// goes to path. 0 on failure.
FileHandle CreateTemporary(const std::string& directory, std::string& path);
// Gives the finished temporary file its final name. Never replaces an existing file unless
// replace is set; 0, or a negative error code (-EEXIST when the name is taken). The temporary
// name is gone on success only.
int PublishFile(const std::string& temporary, const std::string& name, bool replace = false);

// The record of the latest find-first or find-next: the sorted matches of the mask and the
// position of the next one, and the facts of the current match.
struct FindRecord {
    std::string directory;             // the mask's directory as given ("" for the current one)
    std::vector<std::string> matches;  // names (relative to directory), sorted
    std::vector<int64_t> listedSizes;  // each match's size when it was listed
    // The directories below that could not be listed, and the matches that were gone when their
    // turn came (since the latest find-first or find-next), for the caller to tell.
    struct UnreadableDirectory {
        std::string path;  // relative to directory; "" for the mask's own
        int error = 0;     // errno: why it could not be listed or its entries looked at
    };
    std::vector<UnreadableDirectory> unreadableDirectories;
    std::vector<std::string> vanished;
    size_t nextIndex = 0;
    bool recursive = false;
    int64_t size = 0;
    std::string name;                  // the real name, relative to directory, kept whole
};

inline constexpr int FindNoMoreFiles = -18;
inline constexpr int FindPathNotFound = -3;

// Matches the regular files of the mask's directory (not directories, not other kinds of file,
// not names that begin with a point) against the name part of the mask. With recursive set, the
// directories below it are searched too and names carry their subdirectory part, except in
// skipDirectory (unless the mask names it as its own), so that a run does not scan its own output.
int FindFirstFile(const std::string& mask, FindRecord& record, bool recursive = false,
                  const std::string& skipDirectory = {});
int FindNextFile(FindRecord& record);
// A DOS-style name mask: "*" and "?", letters compared without regard to case, "*.*" matching
// every name, a trailing ".*" also matching a name without a point.
bool MatchesMask(const std::string& name, const std::string& mask);

// Free bytes for an unprivileged writer on the file system that holds path; -1 on failure.
int64_t FreeSpace(const std::string& path = ".");
// The size of that file system in bytes; -1 on failure.
int64_t FileSystemSize(const std::string& path);

struct SplitResult {
    std::string directory;  // up to and including the last "/", else empty
    std::string name;       // from there up to the first point
    std::string extension;  // from that point on, the point included
};
SplitResult SplitPath(const std::string& path);

}  // namespace delvaro

namespace delvaro {

// The size of a block device (a disk, a partition, a loop device over an image) from the device
// itself; -1 when it cannot be opened or asked, errno telling why.
int64_t BlockDeviceSize(const std::string& path);
// Whether the open file lies on a file system whose files the kernel writes as they are read
// (/proc, /sys): their sizes say 0 or nothing of what a read gives.
bool KernelMadeFile(FileHandle handle);

// True when path names the very file that the handle has open (the same device and inode).
bool IsSameFile(const std::string& path, FileHandle handle);

// What tells one state of a file from another: a write in place changes its change time (which
// no one can set back), a rename over its name gives another inode.
struct FileIdentity {
    uint64_t device = 0;
    uint64_t inode = 0;
    int64_t size = 0;
    int64_t modifiedSeconds = 0, modifiedNanoseconds = 0;
    int64_t changedSeconds = 0, changedNanoseconds = 0;
    // A write after the identity was taken is sure to change it: the file's last change lies a
    // step of the file system's clock before. One changed in the same step may be written again
    // without its times showing it.
    bool settled = false;

    // The same file in the same state, as far as its identity tells.
    bool SameState(const FileIdentity& other) const {
        return device == other.device && inode == other.inode && size == other.size &&
               modifiedSeconds == other.modifiedSeconds &&
               modifiedNanoseconds == other.modifiedNanoseconds &&
               changedSeconds == other.changedSeconds &&
               changedNanoseconds == other.changedNanoseconds;
    }
};
// The identity of the file the handle has open; false where it cannot be had.
bool IdentityOf(FileHandle handle, FileIdentity& identity);

}  // namespace delvaro
