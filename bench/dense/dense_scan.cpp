// The scan of hostile files: for every kind, files of 1, 4 and 16 MiB, each scanned as the
// program scans it, finds counted and let go. Prints MB/s at each size and how the time grows from
// one size to the next (4 x the size should take about 4 x the time). A size that takes longer
// than the limit ends its kind, so that a quadratic walk cannot hold the run up for hours.
//
//   dense_bench [--filter TEXT] [--sizes 1,4,16] [--limit SECONDS]
//   dense_bench --write-seeds DIR [--seed-size BYTES] [--filter TEXT]   (each kind's file, for
//   the fuzz targets and bench/interrupt.sh)
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "console/display.h"
#include "console/headless_display.h"
#include "extract/find_sink.h"
#include "hostile_files.h"
#include "scan/mode_words.h"
#include "scan/scan_file.h"

namespace {

using namespace delvaro;

struct CountingSink final : FindSink {
    void Offer(const Find&, int64_t, const ScannedFile&) override { ++finds; }
    void Copy(const Find&, const ScannedFile&) override { ++finds; }
    int64_t finds = 0;
};

struct Measured {
    double seconds = 0;
    int64_t finds = 0;
    bool complete = false;
};

Measured ScanBytes(const std::string& bytes, const std::string& optionText1,
                   const std::string& path) {
    {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    }
    ScanSettings settings;
    settings.mode = ParseModeWords(optionText1, "").mode;
    CountingSink sink;
    FileScanner scanner(settings, sink);
    const auto began = std::chrono::steady_clock::now();
    const FileScanResult result =
        scanner.ScanFile(FileToScan{path, static_cast<int64_t>(bytes.size()), 0});
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
    return Measured{seconds, sink.finds, result.complete};
}

std::vector<size_t> ParseSizes(const std::string& text) {
    std::vector<size_t> sizes;
    size_t at = 0;
    while (at < text.size()) {
        const size_t comma = text.find(',', at);
        sizes.push_back(std::stoul(text.substr(at, comma - at)) << 20);
        if (comma == std::string::npos) break;
        at = comma + 1;
    }
    return sizes;
}

}  // namespace

int main(int argc, char** argv) {
    std::string filter;
    std::vector<size_t> sizes = {size_t{1} << 20, size_t{4} << 20, size_t{16} << 20};
    double limit = 20;
    std::string seedDirectory;
    size_t seedSize = 4096;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string flag = argv[i];
        if (flag == "--write-seeds") {
            seedDirectory = argv[i + 1];
        } else if (flag == "--seed-size") {
            seedSize = std::stoul(argv[i + 1]);
        } else if (flag == "--filter") {
            filter = argv[i + 1];
        } else if (flag == "--sizes") {
            sizes = ParseSizes(argv[i + 1]);
        } else if (flag == "--limit") {
            limit = std::atof(argv[i + 1]);
        } else {
            std::fprintf(stderr,
                         "usage: dense_bench [--filter TEXT] [--sizes 1,4,16] [--limit S]\n"
                         "       dense_bench --write-seeds DIR [--seed-size BYTES]"
                         " [--filter TEXT]\n");
            return 2;
        }
    }
    if (!seedDirectory.empty()) {
        for (const bench::HostileKind& kind : bench::AllHostileKinds()) {
            if (!filter.empty() && kind.name.find(filter) == std::string::npos) continue;
            // The fuzz targets see only the bytes: a kind for the extended search is a seed of
            // the scan's other modes as well.
            const std::string bytes = kind.make(seedSize).substr(0, seedSize);
            std::ofstream out(seedDirectory + "/dense-" + kind.name, std::ios::binary);
            out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
            if (!out) {
                std::fprintf(stderr, "dense_bench: cannot write into %s\n", seedDirectory.c_str());
                return 1;
            }
        }
        return 0;
    }
    HeadlessDisplay display;
    SetDisplay(&display);
    const std::string path = "/tmp/delvaro-dense-" + std::to_string(::getpid()) + ".dat";

    std::printf("| kind |");
    for (const size_t size : sizes) std::printf(" %zu MiB MB/s |", size >> 20);
    std::printf(" growth (time of the last size / time of the one before) | finds |\n|---|");
    for (size_t i = 0; i < sizes.size(); ++i) std::printf("---|");
    std::printf("---|---|\n");
    int slow = 0;
    for (const bench::HostileKind& kind : bench::AllHostileKinds()) {
        if (!filter.empty() && kind.name.find(filter) == std::string::npos) continue;
        std::printf("| %s |", kind.name.c_str());
        std::fflush(stdout);
        std::vector<double> times;
        int64_t finds = 0;
        for (const size_t size : sizes) {
            const std::string bytes = kind.make(size);
            const Measured m = ScanBytes(bytes, kind.optionText1, path);
            times.push_back(m.seconds);
            finds = m.finds;
            std::printf(" %.1f%s |", static_cast<double>(bytes.size()) / 1e6 / m.seconds,
                        m.complete ? "" : " (incomplete)");
            std::fflush(stdout);
            if (m.seconds > limit) break;
        }
        for (size_t i = times.size(); i < sizes.size(); ++i) std::printf(" over %.0f s |", limit);
        if (times.size() == sizes.size() && times.size() >= 2) {
            const double growth = times.back() / times[times.size() - 2];
            std::printf(" %.2f |", growth);
        } else {
            std::printf(" - |");
            ++slow;
        }
        std::printf(" %lld |\n", static_cast<long long>(finds));
    }
    ::unlink(path.c_str());
    SetDisplay(nullptr);
    return slow > 0 ? 1 : 0;
}
