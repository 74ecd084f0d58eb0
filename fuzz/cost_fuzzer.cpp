// The cost of a scan: the input is listed as a file, as the batch listing lists it (every find,
// nested ones too), in the plain and the extended scan, with every read of the detectors counted.
// Work above a bound proportional to the input's size is a finding: a walk that grows with the
// file for every candidate, which a coverage fuzzer would never call slow at its input sizes.
// With DELVARO_COST_REPORT set, each input's work is printed instead of checked (to measure the
// bound on the benchmark's dense files).
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <system_error>

#include "detect/file_view.h"
#include "fuzz_support.h"
#include "scan/batch_run.h"
#include "scan/mode_words.h"
#include "scan/startup.h"

namespace fs = std::filesystem;
using delvaro::fuzz::Fail;

namespace {

// A read costs about as much as copying this many bytes: a call, a look-up of its window.
constexpr int64_t ReadWeight = 64;
// The bound: fixed work for the scan's start, and work per byte of input. The densest kinds of
// the benchmark do up to 960 a byte today (fuzz/README.md has the table).
constexpr int64_t FixedWork = int64_t{4} << 20;
constexpr int64_t WorkPerByte = 2048;

const fs::path& ScannedPath() {
    static const fs::path path = [] {
        std::error_code error;
        const fs::path base = fs::temp_directory_path(error);
        std::string pattern = ((error ? fs::path("/tmp") : base) / "delvar-cost-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) Fail("cannot make the work folder");
        static const std::string* const root = new std::string(pattern);
        std::atexit([] {
            std::error_code ignored;
            fs::remove_all(*root, ignored);
        });
        return fs::path(pattern) / "COST.DAT";
    }();
    return path;
}

void List(const char* modeWord) {
    delvaro::CommandLine command;
    command.action = delvaro::CommandLine::Action::List;
    command.json = true;
    command.paths = {ScannedPath().string()};
    command.mode = delvaro::ParseModeWords(modeWord, "").mode;
    command.filter.minConfidence = delvaro::Confidence::Low;
    command.filter.nested = true;
    std::ostringstream out, err;
    if (delvaro::RunBatch(command, out, err, false) != 0) {
        std::fprintf(stderr, "%s", err.str().c_str());
        Fail("the batch listing failed");
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
    {
        std::ofstream out(ScannedPath(), std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(bytes), static_cast<std::streamsize>(size));
        if (!out.flush()) Fail("cannot write the scanned file");
    }
    delvaro::ViewWork work;
    delvaro::FileView::CountWorkInto(&work);
    List("");
    List("X");
    delvaro::FileView::CountWorkInto(nullptr);

    const int64_t reads = work.reads.load();
    const int64_t read = work.bytes.load();
    const int64_t total = read + ReadWeight * reads;
    const int64_t length = static_cast<int64_t>(size);
    const int64_t bound = FixedWork + WorkPerByte * length;
    if (std::getenv("DELVARO_COST_REPORT") != nullptr) {
        std::printf("size %lld reads %lld bytes %lld work %lld per byte %.1f\n",
                    static_cast<long long>(length), static_cast<long long>(reads),
                    static_cast<long long>(read), static_cast<long long>(total),
                    length == 0 ? 0.0 : static_cast<double>(total) / static_cast<double>(length));
        return 0;
    }
    if (total > bound) {
        std::fprintf(stderr,
                     "cost: the scan of %lld bytes did work %lld (%lld reads, %lld bytes read), "
                     "over the bound %lld + %lld a byte = %lld\n",
                     static_cast<long long>(length), static_cast<long long>(total),
                     static_cast<long long>(reads), static_cast<long long>(read),
                     static_cast<long long>(FixedWork), static_cast<long long>(WorkPerByte),
                     static_cast<long long>(bound));
        Fail("the scan's work passed its bound");
    }
    return 0;
}
