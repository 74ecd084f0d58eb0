#include "unpack/unpacked_source.h"

#include <cstdint>
#include <limits>

#include "unpack/temporary_file.h"
#include "unpack/unpack_stream.h"

namespace delvaro {

namespace {

// The chain unpacked last in this thread: finds of one stream are saved one after the other, and
// each would unpack it again.
struct LastUnpacked {
    std::string path;
    FileHandle handle = 0;
    int64_t size = 0;
    std::vector<WithinLink> chain;
    std::vector<TemporaryFile> levels;
};
thread_local LastUnpacked last;

// Each stream of the chain unpacked into a temporary file of its own, from the outer data on;
// none where one does not unpack to the size the scan found.
std::optional<std::vector<TemporaryFile>> UnpackChain(const FileView& outer,
                                                      const std::vector<WithinLink>& chain) {
    std::vector<TemporaryFile> levels;
    for (const WithinLink& link : chain) {
        const FileView inner = levels.empty()
                                   ? FileView(0, 0)
                                   : FileView(levels.back().Handle(), levels.back().Size());
        const FileView& source = levels.empty() ? outer : inner;
        TemporaryFile into = TemporaryFile::Make();
        if (!into.Open()) return {};
        // The scan found this many bytes: no cap of the run stops what it already unpacked.
        UnpackLimits limits;
        limits.maxUnpacked = link.unpackedSize;
        limits.maxRatio = std::numeric_limits<int64_t>::max();
        const int64_t available =
            link.dataLength >= 0 ? link.dataLength : source.Size() - link.dataStart;
        const UnpackResult result = UnpackStream(
            source, link.dataStart, available, static_cast<PackMethod>(link.method), limits,
            [&into](const uint8_t* bytes, int64_t count) { return into.Append(bytes, count); },
            link.unpackedSize);
        if (result.produced != link.unpackedSize || result.end == UnpackEnd::Stopped ||
            result.end == UnpackEnd::OutputFailed) {
            return {};
        }
        levels.push_back(std::move(into));
    }
    return levels;
}

}  // namespace

std::optional<ScannedFile> UnpackedSource(const ScannedFile& scanned,
                                          const std::vector<WithinLink>& chain) {
    if (chain.empty()) return scanned;
    if (last.path == scanned.path && last.handle == scanned.handle && last.size == scanned.size &&
        last.chain == chain && last.levels.size() == chain.size()) {
        return ScannedFile{scanned.path, last.levels.back().Handle(), last.levels.back().Size()};
    }
    last = LastUnpacked{};
    std::optional<std::vector<TemporaryFile>> levels =
        UnpackChain(FileView(scanned.handle, scanned.size), chain);
    if (!levels) return {};
    last.path = scanned.path;
    last.handle = scanned.handle;
    last.size = scanned.size;
    last.chain = chain;
    last.levels = std::move(*levels);
    return ScannedFile{scanned.path, last.levels.back().Handle(), last.levels.back().Size()};
}

std::optional<UnpackedBytes> UnpackedSource(const FileView& outer, const std::string& path,
                                            const std::vector<WithinLink>& chain) {
    if (chain.empty()) return {};
    std::optional<std::vector<TemporaryFile>> levels = UnpackChain(outer, chain);
    if (!levels) return {};
    UnpackedBytes unpacked;
    unpacked.file = ScannedFile{path, levels->back().Handle(), levels->back().Size()};
    unpacked.levels = std::move(*levels);
    return unpacked;
}

}  // namespace delvaro
