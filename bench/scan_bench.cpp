// The scan of one whole file as the file loop runs it: the chunk reads, the read progress row and
// the walk, on a headless display. Beside it, the chunk reads alone and the progress row alone, so
// that each share of the total shows.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "console/display.h"
#include "console/headless_display.h"
#include "console/screen.h"
#include "platform/file_services.h"
#include "scan/scan_file.h"
#include "scan/scan_state.h"
#include "scan/signature_table.h"

namespace delvaro {
namespace {

constexpr size_t FileBytes = size_t{64} << 20;

bool RowMatches(const Signature& s, const std::vector<uint8_t>& bytes, size_t p) {
    if (p + s.tested > bytes.size()) return false;
    if (!PairMatches(s, bytes[p], bytes[p + 1])) return false;
    for (size_t k = 2; k < s.tested; ++k) {
        if (bytes[p + k] < s.low[k] || bytes[p + k] > s.high[k]) return false;
    }
    return true;
}

// Random bytes from a fixed seed, with every place where a row that has a detector would match
// broken up: a detector would read headers and ask a question, which is not what is measured.
std::vector<uint8_t> RandomFileBytes() {
    std::vector<uint8_t> bytes(FileBytes);
    std::mt19937_64 random(0x64656C7661726FULL);
    for (size_t k = 0; k < bytes.size(); k += 8) {
        uint64_t word = random();
        for (size_t b = 0; b < 8; ++b, word >>= 8) bytes[k + b] = static_cast<uint8_t>(word);
    }
    const auto index = std::make_unique<SignatureIndex>(BuildSignatureIndex(SignatureTable));
    for (size_t p = 0; p + 1 < bytes.size(); ++p) {
        const uint32_t pair = uint32_t{bytes[p]} << 8 | bytes[p + 1];
        for (const uint8_t r : index->rows[pair]) {
            if (r == SignatureIndex::None) break;
            const Signature& s = SignatureTable[r];
            // 0x80 stands in no signature, so the change makes no new match.
            if (s.detector != nullptr && RowMatches(s, bytes, p)) bytes[p + s.tested - 1] = 0x80;
        }
    }
    return bytes;
}

// A 1 MiB file of "M.K." repeated: the MOD detector is called at every fourth byte, and every
// call rejects, as the module would be longer than the file. What a call that rejects costs.
std::vector<uint8_t> TagFileBytes() {
    std::vector<uint8_t> bytes(size_t{1} << 20);
    for (size_t k = 0; k < bytes.size(); ++k) bytes[k] = static_cast<uint8_t>("M.K."[k % 4]);
    return bytes;
}

// A file written once for the whole run and removed at its end.
class BenchFile {
public:
    explicit BenchFile(const std::vector<uint8_t>& bytes) {
        char pattern[] = "/tmp/delvaro-bench-XXXXXX";
        if (mkdtemp(pattern) == nullptr) return;
        directory_ = pattern;
        path_ = directory_ + "/input.bin";
        size_ = bytes.size();
        std::FILE* file = std::fopen(path_.c_str(), "wb");
        if (file == nullptr) return;
        const bool written = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
        if (std::fclose(file) == 0 && written) ready_ = true;
    }
    ~BenchFile() {
        if (!path_.empty()) std::remove(path_.c_str());
        if (!directory_.empty()) rmdir(directory_.c_str());
    }
    BenchFile(const BenchFile&) = delete;
    BenchFile& operator=(const BenchFile&) = delete;
    bool ready() const { return ready_; }
    const std::string& path() const { return path_; }
    size_t size() const { return size_; }

private:
    std::string directory_;
    std::string path_;
    size_t size_ = 0;
    bool ready_ = false;
};

// The 64 MiB random file.
const BenchFile& TheFile() {
    static const BenchFile file(RandomFileBytes());
    return file;
}

const BenchFile& TagFile() {
    static const BenchFile file(TagFileBytes());
    return file;
}

// Counts the finds and lets them go: the scan is measured, not a save.
struct CountingSink final : FindSink {
    void Offer(const Find&, int64_t, const ScannedFile&) override { ++finds; }
    void Copy(const Find&, const ScannedFile&) override { ++finds; }
    int64_t finds = 0;
};

void ScanWholeFile(benchmark::State& state, const BenchFile& file) {
    if (!file.ready()) {
        state.SkipWithError("could not write the temporary file");
        return;
    }
    HeadlessDisplay display;
    SetDisplay(&display);
    ResetTextMemory();
    FindRecord record;
    if (FindFirstFile(file.path(), record) != 0) {
        state.SkipWithError("the temporary file is not found");
        SetDisplay(nullptr);
        return;
    }
    const ScanSettings settings;
    CountingSink sink;
    FileScanner scanner(settings, sink);
    for (auto _ : state) {
        if (!scanner.ScanFile(FileToScan{file.path(), record.size, 0}).complete) {
            state.SkipWithError("the scan did not reach the end of the file");
            break;
        }
    }
    SetDisplay(nullptr);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                            static_cast<int64_t>(file.size()));
    state.counters["presents"] = static_cast<double>(display.presentCount);
    state.counters["finds"] = static_cast<double>(sink.finds);
}

void BM_ScanFile(benchmark::State& state) { ScanWholeFile(state, TheFile()); }

void BM_ScanTagFile(benchmark::State& state) { ScanWholeFile(state, TagFile()); }

// The same file read in the same chunks into the same buffer, with nothing else done.
void BM_ReadChunksOnly(benchmark::State& state) {
    const BenchFile& file = TheFile();
    if (!file.ready()) {
        state.SkipWithError("could not write the temporary file");
        return;
    }
    std::vector<uint8_t> buffer(ChunkSize);
    for (auto _ : state) {
        const FileHandle handle = OpenRead(file.path());
        int64_t read = 0;
        do {
            read = ReadBytes(handle, buffer.data(), ChunkSize);
            benchmark::DoNotOptimize(buffer.data());
        } while (read > ChunkSize - 2);
        CloseFile(handle);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                            static_cast<int64_t>(FileBytes));
}

// What the chunk loop draws once per chunk: the two numbers and the percentage bar of the read
// progress row. One iteration is one chunk.
void BM_ReadProgressRow(benchmark::State& state) {
    ResetTextMemory();
    const int64_t size = static_cast<int64_t>(FileBytes);
    uint64_t done = 0;
    for (auto _ : state) {
        done = done + ChunkSize > FileBytes ? ChunkSize : done + ChunkSize;
        WriteAt("Processing: " + NumberText(static_cast<int64_t>(done), 9), 2, ReadProgressRow,
                AttrMessage);
        WriteAt("bytes of " + NumberText(size, 9) + " bytes", 24, ReadProgressRow, AttrMessage);
        DrawPercentBar(PercentOf(done, FileBytes), 50, ReadProgressRow);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * ChunkSize);
}

BENCHMARK(BM_ScanFile)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ScanTagFile)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadChunksOnly)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadProgressRow);

}  // namespace
}  // namespace delvaro
