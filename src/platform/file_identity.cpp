/*
 * Tells whether a path leads to the file already open, comparing device and inode numbers rather
 * than names.
 */
#include <sys/stat.h>

#include "platform/file_services.h"

namespace delvaro {

bool IsSameFile(const std::string& path, FileHandle handle) {
    struct stat named {};
    struct stat open {};
    if (handle == 0 || stat(path.c_str(), &named) != 0 || fstat(handle, &open) != 0) return false;
    return named.st_dev == open.st_dev && named.st_ino == open.st_ino;
}

}  // namespace delvaro
