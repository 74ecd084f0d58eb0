#include <sys/stat.h>

#include <ctime>

#include "platform/file_services.h"

namespace delvaro {

bool IsSameFile(const std::string& path, FileHandle handle) {
    struct stat named {};
    struct stat open {};
    if (handle == 0 || stat(path.c_str(), &named) != 0 || fstat(handle, &open) != 0) return false;
    return named.st_dev == open.st_dev && named.st_ino == open.st_ino;
}

bool IdentityOf(FileHandle handle, FileIdentity& identity) {
    // The clock the file systems stamp files with, read before the file's times: any write after
    // this point is stamped at this time or later.
    timespec now {};
    timespec step {};
    if (clock_gettime(CLOCK_REALTIME_COARSE, &now) != 0 ||
        clock_getres(CLOCK_REALTIME_COARSE, &step) != 0) {
        return false;
    }
    struct stat info {};
    if (handle == 0 || fstat(handle, &info) != 0) return false;
    identity.device = static_cast<uint64_t>(info.st_dev);
    identity.inode = static_cast<uint64_t>(info.st_ino);
    identity.size = static_cast<int64_t>(info.st_size);
    identity.modifiedSeconds = info.st_mtim.tv_sec;
    identity.modifiedNanoseconds = info.st_mtim.tv_nsec;
    identity.changedSeconds = info.st_ctim.tv_sec;
    identity.changedNanoseconds = info.st_ctim.tv_nsec;
    // Times without their nanoseconds come from a file system that keeps whole seconds (FAT two
    // of them): its step is taken as that long.
    constexpr int64_t Billion = 1000000000;
    const int64_t stepNanoseconds =
        info.st_ctim.tv_nsec == 0 && info.st_mtim.tv_nsec == 0
            ? 2 * Billion
            : int64_t{step.tv_sec} * Billion + step.tv_nsec;
    // The change time and a step after it, against the clock, in whole seconds and the rest; a
    // change time later than the clock (a file of another machine) settles nothing.
    const int64_t changed = info.st_ctim.tv_sec;
    if (changed > now.tv_sec) {
        identity.settled = false;
        return true;
    }
    int64_t seconds = changed + stepNanoseconds / Billion;
    int64_t nanoseconds = info.st_ctim.tv_nsec + stepNanoseconds % Billion;
    if (nanoseconds >= Billion) {
        ++seconds;
        nanoseconds -= Billion;
    }
    // Strictly before, by a step to spare: the clock may have stepped on just before it was read.
    identity.settled = seconds < now.tv_sec || (seconds == now.tv_sec && nanoseconds < now.tv_nsec);
    return true;
}

}  // namespace delvaro
