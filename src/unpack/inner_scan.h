// The scan inside compressed data: a sink that stands before the run's own, hands every find on,
// and for each compressed find unpacks its streams one at a time into a temporary file and scans
// that as a file, to the depth the settings ask. Each find inside reaches the run's sink with its
// chain grown by the stream it lies in, against the scanned file itself.
#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "extract/find_sink.h"
#include "scan/scan_state.h"
#include "unpack/packed_streams.h"
#include "unpack/temporary_file.h"

namespace delvaro {

class FileScanner;

// The finds of one unpacked stream, on their way to the run's sink.
class ChainSink final : public FindSink {
public:
    explicit ChainSink(FindSink& next) : next_(next) {}
    // The stream now scanned: its link, the scanned file the run knows, and whether it unpacked
    // whole.
    void Enter(const WithinLink& link, const ScannedFile& outer, bool whole, int64_t size);
    void Offer(const Find& find, int64_t position, const ScannedFile& file) override;
    void Copy(const Find&, const ScannedFile&) override {}
    // The stream is no new file of the run: the run's hosts stay.
    void BeginFile(const ScannedFile&) override {}
    void Note(const std::string& text, const ScannedFile&) override { next_.Note(text, *outer_); }

private:
    FindSink& next_;
    WithinLink link_;
    const ScannedFile* outer_ = nullptr;
    bool whole_ = true;
    int64_t size_ = 0;
};

class UnpackingSink final : public FindSink {
public:
    // The view is the scanned data's, which the compressed finds lie in; the stop token is asked
    // inside the unpacking too. fileLeft: what the file's cap leaves this scan (negative: the
    // whole cap), where an earlier part of the file unpacked the rest.
    UnpackingSink(const ScanSettings& settings, const FileView& view, FindSink& next,
                  StopCheck& stop, int64_t fileLeft = -1);
    ~UnpackingSink() override;
    UnpackingSink(const UnpackingSink&) = delete;
    UnpackingSink& operator=(const UnpackingSink&) = delete;

    void Offer(const Find& find, int64_t position, const ScannedFile& file) override;
    void Copy(const Find& find, const ScannedFile& file) override { next_.Copy(find, file); }
    void BeginFile(const ScannedFile& file) override { next_.BeginFile(file); }
    void Note(const std::string& text, const ScannedFile& file) override { next_.Note(text, file); }

    // The limits the detectors of this scan inflate with: what they inflate only finds a
    // stream's end, and counts against no file's cap.
    const UnpackLimits& Limits() const { return detectorLimits_; }
    // What this scan's streams unpacked against the file's cap, at every depth; whether the
    // cap stopped one.
    int64_t Unpacked() const { return startLeft_ - ownFileLeft_; }
    bool Capped() const { return capped_; }

private:
    void ScanInside(const Find& find, const ScannedFile& file);
    // Where a stream is said to be: "sound/fx.wav of the zip at 0x1A2B".
    static std::string StreamName(const Find& find, const PackedStream& stream);

    const ScanSettings& settings_;
    const FileView& view_;
    FindSink& next_;
    StopCheck& stop_;
    int64_t startLeft_;
    int64_t ownFileLeft_;
    bool capped_ = false;
    UnpackLimits limits_;
    UnpackLimits detectorLimits_;
    ScanSettings innerSettings_;
    UnpackSpill spill_;  // into unpacked_
    ChainSink chain_;
    std::unique_ptr<FileScanner> scanner_;  // made at the first stream
    TemporaryFile unpacked_;
    // The compressed finds scanned inside, in the order found: one that lies wholly inside one of
    // them (a stored member) was scanned as that one's unpacked bytes already.
    std::vector<std::pair<int64_t, int64_t>> opened_;
};

// How the listings name a compressed format in a chain: "zip", "gzip", "zlib".
std::string CompressedName(FormatId format);

// The text of a chain as the listings give it, innermost first: "in sound/fx.wav of the zip at
// 0x1A2B in the gzip at 0x0".
std::string ChainText(const std::vector<WithinLink>& within);

}  // namespace delvaro
