#include "scan/file_loop.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <optional>
#include <system_error>
#include <utility>

#include "platform/file_services.h"
#include "platform/program_services.h"
#include "platform/text.h"
#include "scan/custom_search.h"
#include "scan/scan_ahead.h"

namespace delvaro {

std::string MaskOfPath(const std::string& path) {
    if (path == "*") return "*.*";
    std::error_code error;
    if (path.empty() || !std::filesystem::is_directory(path, error)) return path;
    return path + (path.back() == '/' ? "" : "/") + "*.*";
}

std::string FailureText(const std::string& path, ScanFailure why, int error) {
    const std::string shown = PrintableText(path);
    switch (why) {
        case ScanFailure::Unreadable:
            return "cannot read " + shown +
                   (error == EIO  ? std::string(": a read failed before its end")
                    : error == SizeNotKnown
                        ? std::string(": the kernel writes it as it is read, of no size to scan")
                    : error != 0 ? std::string(": ") + std::strerror(error)
                                 : std::string());
        case ScanFailure::Vanished:
            return shown + " was gone before its scan";
        case ScanFailure::NotAFile:
            return shown + " is " +
                   (error == S_IFIFO    ? "a FIFO (named pipe)"
                    : error == S_IFCHR  ? "a character device"
                    : error == S_IFBLK  ? "a block device"
                    : error == S_IFSOCK ? "a socket"
                                        : "no regular file") +
                   ", not a file to scan";
        case ScanFailure::UnreadableDirectory:
            return "cannot read the directory " + shown +
                   (error != 0 ? std::string(": ") + std::strerror(error) : std::string());
    }
    return shown;
}

namespace {

// One call's work: the request, its totals and the listing of its mask.
class MaskScan {
public:
    MaskScan(const ScanRequest& request, ScanTotals& totals) : request_(request), totals_(totals) {
        totals_ = ScanTotals{};
        // One listing serves the count and the loop, so that a folder that changes meanwhile
        // can neither make a file be scanned twice nor leave the count behind the loop.
        const ScanSettings& settings = request.settings;
        if (request.listing != nullptr) {
            // A run that chose its threads by the listing scans what it listed: a second listing
            // would cost a stat a file again.
            record_ = std::move(request.listing->record);
            findResult_ = request.listing->result;
        } else {
            findResult_ = FindFirstFile(request.fileMask, record_, settings.recursive,
                                        settings.skipDirectory);
        }
        totals_.listedFiles = static_cast<int64_t>(record_.matches.size());
        totals_.matched = findResult_ == 0;
        maskDir_ = SplitPath(request.fileMask).directory;
        // A block device (a disk, a loop device over an image) named as the path is taken as a
        // file of the size the device gives; the listing holds regular files only.
        blockDevice_ = findResult_ != 0 && !HasWildcards() &&
                       ::stat(request.fileMask.c_str(), &info_) == 0 && S_ISBLK(info_.st_mode);
    }

    ScanEnd Run() {
        if (ModeOf(request_.settings) == ScanMode::PartialCopy) return CopyPart();
        TellUnreadableDirectories();
        // Matches gone before their turn are told, not scanned.
        TellVanished();
        if (findResult_ != 0) return ScanUnlisted();
        return ScanListed();
    }

private:
    bool HasWildcards() const { return request_.fileMask.find_first_of("*?") != std::string::npos; }

    void Tell(const std::string& path, ScanFailure why, int error = 0) {
        if (request_.onFailure) request_.onFailure(path, why, error);
    }

    void TellVanished() {
        for (const std::string& name : record_.vanished) {
            ++totals_.failedFiles;
            Tell(maskDir_ + name, ScanFailure::Vanished);
        }
    }

    void TellUnreadableDirectories() {
        for (const FindRecord::UnreadableDirectory& directory : record_.unreadableDirectories) {
            ++totals_.unreadableDirectories;
            std::string path = maskDir_ + directory.path;
            if (path.size() > 1 && path.back() == '/') path.pop_back();
            Tell(path.empty() ? std::string(".") : path, ScanFailure::UnreadableDirectory,
                 directory.error);
        }
    }

    // The request's scanner, kept across its calls, or one made for this call.
    FileScanner& Scanner() {
        if (request_.scanner != nullptr) return *request_.scanner;
        if (!own_) own_.emplace(request_.settings, *request_.sink, request_.observer, request_.stop);
        return *own_;
    }

    // Counts a file's scan in the totals; true where Esc or a signal ended the run.
    bool Counted(const FileScanResult& scanned, const std::string& path) {
        totals_.bytesRead += scanned.bytesRead;
        if (scanned.interrupted || PendingSignal() != 0) return true;
        if (scanned.complete) {
            ++totals_.scannedFiles;
        } else {
            ++totals_.failedFiles;
            Tell(path, ScanFailure::Unreadable, scanned.error);
        }
        return false;
    }

    // No scan: the range of the first matching file is copied, when there is one.
    ScanEnd CopyPart() {
        const std::string name = blockDevice_ ? request_.fileMask : record_.name;
        if (request_.observer != nullptr) request_.observer->PartialCopyBegun(name);
        if (findResult_ != 0 && !blockDevice_) return ScanEnd::PartialCopy;
        totals_.matched = true;
        const std::string path = blockDevice_ ? name : maskDir_ + name;
        const ScannedFile file{path, OpenRead(path),
                               blockDevice_ ? BlockDeviceSize(path) : record_.size};
        if (file.handle == 0) {
            ++totals_.failedFiles;
            Tell(file.path, ScanFailure::Unreadable, errno);
            return ScanEnd::PartialCopy;
        }
        PartialCopy(request_.settings, file, *request_.sink);
        CloseFile(file.handle);
        return PendingSignal() != 0 ? ScanEnd::Interrupted : ScanEnd::PartialCopy;
    }

    // A mask that lists no file: a block device is scanned as a file of its size; a name that is
    // there but is no file (a FIFO, a device, a socket) is told as what it is.
    ScanEnd ScanUnlisted() {
        if (blockDevice_) {
            totals_.matched = true;
            const int64_t size = BlockDeviceSize(request_.fileMask);
            if (size < 0) {
                ++totals_.failedFiles;
                Tell(request_.fileMask, ScanFailure::Unreadable, errno);
                return ScanEnd::Completed;
            }
            const FileScanResult scanned =
                Scanner().ScanFile(FileToScan{request_.fileMask, size, request_.filesAfter});
            return Counted(scanned, request_.fileMask) ? ScanEnd::Interrupted : ScanEnd::Completed;
        }
        if (!HasWildcards() && ::stat(request_.fileMask.c_str(), &info_) == 0 &&
            !S_ISREG(info_.st_mode) && !S_ISDIR(info_.st_mode)) {
            ++totals_.failedFiles;
            Tell(request_.fileMask, ScanFailure::NotAFile, static_cast<int>(info_.st_mode & S_IFMT));
        }
        return totals_.failedFiles > 0 || totals_.unreadableDirectories > 0 ? ScanEnd::Completed
                                                                             : ScanEnd::NotFound;
    }

    ScanEnd ScanListed() {
        FileScanner& scanner = Scanner();
        while (findResult_ == 0) {
            const FileToScan target{maskDir_ + record_.name, record_.size,
                                    totals_.listedFiles - static_cast<int64_t>(record_.nextIndex) +
                                        request_.filesAfter};
            const FileScanResult scanned =
                request_.ahead != nullptr ? request_.ahead->ScanFile(target, *request_.sink, scanner)
                                          : scanner.ScanFile(target);
            if (Counted(scanned, target.path)) return ScanEnd::Interrupted;
            findResult_ = FindNextFile(record_);
            TellVanished();
            if (request_.observer != nullptr) request_.observer->FileEnded();
        }
        return ScanEnd::Completed;
    }

    const ScanRequest& request_;
    ScanTotals& totals_;
    FindRecord record_;
    int findResult_ = 0;
    std::string maskDir_;
    struct stat info_ {};
    bool blockDevice_ = false;
    std::optional<FileScanner> own_;
};

}  // namespace

ScanEnd ScanMatchingFiles(const ScanRequest& request, ScanTotals& totals) {
    return MaskScan(request, totals).Run();
}

}  // namespace delvaro
