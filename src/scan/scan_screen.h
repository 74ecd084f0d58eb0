// The scan as the full screen shows it: the file lines, the read progress row and the mode label
// as each file is scanned, and a slow detector's notice on the message row.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "platform/text.h"
#include "scan/scan_file.h"

namespace delvaro {

class ScanScreen : public ScanObserver, public WorkNotices {
public:
    // The settings give the mode label; they must outlive the observer.
    explicit ScanScreen(const ScanSettings& settings) : settings_(settings) {}

    void FileBegun(const FileToScan& target) override;
    void Progress(const std::string& path, uint64_t bytesRead, uint64_t size) override;
    WorkNotices* Notices() override { return this; }
    // The read bar is emptied; its percentage text stays.
    void FileEnded() override;
    void PartialCopyBegun(const std::string& name) override;

    void Begin(std::string_view text) override;
    void End() override;

private:
    const ScanSettings& settings_;
};


}  // namespace delvaro
