#include "unpack/inner_scan.h"

#include <algorithm>
#include <cstdio>

#include "scan/scan_file.h"

namespace delvaro {

namespace {

// The reads of a scan inside: smaller than a file's, as up to one scan a level of depth runs at
// once and the memory of them all stays bounded.
constexpr int64_t InnerBlockSize = int64_t{1} << 20;

std::string HexOffset(int64_t offset) {
    char text[24];
    std::snprintf(text, sizeof text, "0x%llX", static_cast<unsigned long long>(offset));
    return text;
}

}  // namespace

std::string CompressedName(FormatId format) {
    switch (format) {
        case FormatId::Zip: return "zip";
        case FormatId::Gzip: return "gzip";
        case FormatId::Zlib: return "zlib";
        case FormatId::Bzip2: return "bzip2";
        case FormatId::Xz: return "xz";
        case FormatId::Zstd: return "zstd";
        case FormatId::Lz4: return "lz4";
        default: return std::string(Format(format).type);
    }
}

std::string ChainText(const std::vector<WithinLink>& within) {
    std::string text;
    for (auto link = within.rbegin(); link != within.rend(); ++link) {
        if (!text.empty()) text += " ";
        text += "in ";
        if (!link->member.empty()) text += link->member + " of ";
        text += "the " + CompressedName(link->format) + " at " + HexOffset(link->offset);
    }
    return text;
}

void ChainSink::Enter(const WithinLink& link, const ScannedFile& outer, bool whole, int64_t size) {
    link_ = link;
    outer_ = &outer;
    whole_ = whole;
    size_ = size;
}

void ChainSink::Offer(const Find& found, int64_t position, const ScannedFile&) {
    Find find = found;
    if (!whole_) {
        // Where the stream is cut short, a find that reaches its end may be cut with it.
        if (find.restOfData || find.length >= size_ - find.start) return;
        find.Doubt(Confidence::Medium, "inside a stream that did not unpack whole");
    }
    find.within.insert(find.within.begin(), link_);
    next_.Offer(find, position, *outer_);
}

UnpackingSink::UnpackingSink(const ScanSettings& settings, const FileView& view, FindSink& next,
                             StopCheck& stop, int64_t fileLeft)
    : settings_(settings),
      view_(view),
      next_(next),
      stop_(stop),
      startLeft_(fileLeft >= 0 ? std::min(fileLeft, settings.maxUnpacked) : settings.maxUnpacked),
      ownFileLeft_(startLeft_),
      innerSettings_(settings),
      chain_(next) {
    limits_.maxUnpacked = settings.maxUnpacked;
    limits_.maxRatio = settings.maxRatio;
    limits_.stop = &stop;
    // The file's cap counts every stream of the scanned file, at every depth.
    limits_.fileLeft = settings.unpackFileLeft != nullptr ? settings.unpackFileLeft : &ownFileLeft_;
    detectorLimits_ = limits_;
    detectorLimits_.fileLeft = nullptr;
    detectorLimits_.findEndPastCap = true;
    // Only where this scan goes inside what its detectors unpack.
    spill_.file = &unpacked_;
    if (settings.unpackDepth > 0) detectorLimits_.spill = &spill_;
    innerSettings_.unpackDepth = settings.unpackDepth - 1;
    innerSettings_.unpackFileLeft = limits_.fileLeft;
    // The window is the scanned file's; an unpacked stream is scanned whole.
    innerSettings_.windowStart = 0;
    innerSettings_.windowLength = -1;
}

UnpackingSink::~UnpackingSink() = default;

void UnpackingSink::Offer(const Find& find, int64_t position, const ScannedFile& file) {
    next_.Offer(find, position, file);
    if (Format(find.format).family != FormatFamily::Compressed || settings_.unpackDepth <= 0 ||
        stop_.StopRequested()) {
        return;
    }
    const int64_t end = find.start + find.length;
    for (const auto& [start, stop] : opened_) {
        if (find.start >= start && end <= stop) return;
    }
    opened_.emplace_back(find.start, end);
    ScanInside(find, file);
}

std::string UnpackingSink::StreamName(const Find& find, const PackedStream& stream) {
    WithinLink link;
    link.offset = find.start;
    link.format = find.format;
    link.member = stream.member;
    return ChainText(std::vector<WithinLink>{link}).substr(3);
}

void UnpackingSink::ScanInside(const Find& find, const ScannedFile& file) {
    int64_t encrypted = 0, unsupported = 0;
    // The libraries this build lacks that the unopened members need: "libbz2, liblzma".
    std::string missing;
    // Said once a find, however many members it holds.
    const auto tellUnopened = [&] {
        const auto members = [](int64_t n) {
            return std::to_string(n) + (n == 1 ? " member" : " members");
        };
        std::string text;
        if (encrypted > 0) text = members(encrypted) + " encrypted";
        if (unsupported > 0 && find.format != FormatId::Zip && !missing.empty()) {
            // A stream of its own has no members to count.
            text = "this build has no " + missing;
        } else if (unsupported > 0) {
            text += (text.empty() ? "" : ", ") + members(unsupported) + " " +
                    UnpackEndText(UnpackEnd::Unsupported);
            if (!missing.empty()) text += " (this build has no " + missing + ")";
        }
        if (!text.empty()) {
            next_.Note("the " + CompressedName(find.format) + " at " + HexOffset(find.start) +
                           ": not scanned inside: " + text,
                       file);
        }
    };
    for (const PackedStream& stream : StreamsOf(view_, find)) {
        if (stream.directory) continue;
        if (stream.encrypted || !CanUnpack(stream.method)) {
            ++(stream.encrypted ? encrypted : unsupported);
            const std::string library(LibraryOf(stream.method));
            if (!stream.encrypted && !library.empty() && missing.find(library) == std::string::npos) {
                missing += (missing.empty() ? "" : ", ") + library;
            }
            continue;
        }
        UnpackResult result;
        // The detector that found the stream unpacked it to find its end: its bytes are there,
        // counted now against the file's cap as the unpacking would count them.
        const bool spilled = spill_.valid && spill_.view == &view_ &&
                             spill_.start == stream.dataStart && spill_.method == stream.method &&
                             spill_.result.consumed == stream.dataLength;
        spill_.valid = false;
        if (spilled) {
            result = spill_.result;
            if (result.produced > *limits_.fileLeft) {
                result.produced = std::max<int64_t>(*limits_.fileLeft, 0);
                result.end = UnpackEnd::FileCap;
            }
            *limits_.fileLeft -= result.produced;
        } else {
            if (!unpacked_.Open() || !unpacked_.Clear()) {
                unpacked_ = TemporaryFile::Make();
                if (!unpacked_.Open()) {
                    next_.Note(StreamName(find, stream) + ": not scanned: no temporary file", file);
                    return;
                }
            }
            const int64_t available =
                stream.dataLength >= 0 ? stream.dataLength : view_.Size() - stream.dataStart;
            result = UnpackStream(
                view_, stream.dataStart, available, stream.method, limits_,
                [this](const uint8_t* bytes, int64_t count) { return unpacked_.Append(bytes, count); },
                stream.unpackedSize);
        }
        if (result.end == UnpackEnd::Stopped) return;
        if (result.end == UnpackEnd::FileCap) capped_ = true;
        // A stream cut short or corrupt is told by its finds' reasons; a cap or a full folder
        // stops what may be a real stream, and the run says so.
        if (result.end == UnpackEnd::MemoryCap) {
            next_.Note(StreamName(find, stream) + ": not scanned inside: it " +
                           UnpackEndText(result.end) + " (" +
                           std::to_string(CodecMemoryLimit >> 20) + " MiB)",
                       file);
        } else if (StoppedByCap(result.end) || result.end == UnpackEnd::OutputFailed) {
            next_.Note(StreamName(find, stream) + ": " + UnpackEndText(result.end) + " after " +
                           std::to_string(result.produced) + " unpacked bytes" +
                           (result.end == UnpackEnd::OutputFailed ? "" : "; scanned that far"),
                       file);
        }
        if (result.end == UnpackEnd::OutputFailed || result.produced == 0) continue;
        WithinLink link;
        link.offset = find.start;
        link.format = find.format;
        link.member = stream.member;
        link.dataStart = stream.dataStart;
        link.dataLength = stream.dataLength;
        link.method = static_cast<uint8_t>(stream.method);
        link.unpackedSize = result.produced;
        chain_.Enter(link, file, result.end == UnpackEnd::Whole, result.produced);
        if (!scanner_) {
            scanner_ = std::make_unique<FileScanner>(innerSettings_, chain_, nullptr, &stop_,
                                                     InnerBlockSize);
        }
        const FileScanResult scanned =
            scanner_->ScanFile(FileToScan{file.path, result.produced, 0, unpacked_.Handle()});
        if (scanned.interrupted) return;
        // What the file's cap leaves: none, and the rest of its streams are not opened.
        if (*limits_.fileLeft <= 0) break;
    }
    tellUnopened();
}

}  // namespace delvaro
