// The library's face over arbitrary bytes, through its public header only. The first four bytes
// choose the mode, the least confidence, nested finds and the window; the rest is scanned as a
// byte span. Each find must lie inside the bytes and its JSON line must be made, and
// the first finds are saved into a folder of their own, where each save must hold exactly its
// bytes. Options the library refuses are an Error, never a crash.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <span>
#include <string>
#include <system_error>
#include <vector>

#include "delvaro/delvaro.h"
#include "fuzz_support.h"

namespace fs = std::filesystem;
namespace dl = delvaro::lib;
using delvaro::fuzz::Require;

namespace {

// Saves per input: each is a file made, synced and read back.
constexpr size_t SavesPerInput = 8;

// A folder on a memory file system where there is one, so that the saves' syncs cost nothing.
const fs::path& SaveFolder() {
    static const fs::path folder = [] {
        std::error_code error;
        const fs::path base = fs::is_directory("/dev/shm", error) ? fs::path("/dev/shm")
                                                                  : fs::temp_directory_path(error);
        std::string pattern = (base / "delvar-libfuzz-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) delvaro::fuzz::Fail("cannot make the save folder");
        static const std::string* const kept = new std::string(pattern);
        std::atexit([] {
            std::error_code ignored;
            fs::remove_all(*kept, ignored);
        });
        return fs::path(pattern);
    }();
    return folder;
}

std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

dl::ScanOptions OptionsOf(const uint8_t* head, std::span<const std::byte> body) {
    dl::ScanOptions options;
    options.minConfidence = static_cast<dl::Confidence>(head[0] % 3);
    options.nested = (head[0] & 0x80) != 0;
    switch ((head[0] >> 2) & 3) {
        case 0: break;
        case 1: options.mode.kind = dl::ScanMode::Kind::Extended; break;
        case 2:
            // A text from the bytes themselves, so that it stands somewhere in them.
            options.mode.kind = dl::ScanMode::Kind::Custom;
            for (size_t i = 0; i < 1 + head[1] % 4 && head[2] + i < body.size(); ++i) {
                options.mode.customText += static_cast<char>(body[head[2] + i]);
            }
            options.mode.customOffset = head[3] % 16;
            break;
        default:
            options.mode.kind = dl::ScanMode::Kind::PartialCopy;
            options.mode.copyBegin = int64_t{head[1]} * 64;
            options.mode.copyEnd = options.mode.copyBegin + int64_t{head[2]} * 64;
            options.mode.copyToEnd = (head[3] & 1) != 0;
            return options;
    }
    // A window some of the time: a start, and a length or the rest.
    if ((head[0] & 0x40) != 0) {
        options.windowStart = int64_t{head[1]} * 256;
        options.windowLength = head[3] == 0 ? -1 : int64_t{head[3]} * 512;
    }
    return options;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 4) return 0;
    const std::span<const std::byte> body(reinterpret_cast<const std::byte*>(data + 4), size - 4);
    const dl::ScanOptions options = OptionsOf(data, body);
    std::vector<dl::Find> finds;
    try {
        finds = dl::ScanBytes(body, options, "FUZZ.DAT");
    } catch (const dl::Error&) {
        return 0;
    }
    const auto bytes = static_cast<int64_t>(body.size());
    for (const dl::Find& find : finds) {
        // A find inside compressed data lies in its innermost unpacked stream.
        const int64_t around = find.within.empty() ? bytes : find.within.back().unpackedLength;
        Require(find.offset >= 0 && find.length >= 0 && find.offset <= around &&
                    find.length <= around - find.offset,
                "a find lies outside the bytes");
        Require(!find.identity.has_value(), "a find in bytes has a file's identity");
        Require(!dl::FindJson(find).empty(), "a find has no JSON line");
    }

    const std::string folder = SaveFolder().string();
    for (size_t i = 0; i < finds.size() && i < SavesPerInput; ++i) {
        const dl::Find& find = finds[i];
        const std::string saved = dl::SaveFind(find, body, folder);
        if (find.within.empty()) {
            const std::string expected(reinterpret_cast<const char*>(body.data()) + find.offset,
                                       static_cast<size_t>(find.length));
            Require(ReadAll(saved) == expected, "a save does not hold its find's bytes");
        } else {
            // Its bytes are the unpacked stream's, which the scan gave this length.
            Require(static_cast<int64_t>(ReadAll(saved).size()) == find.length,
                    "a save of a find inside compressed data is not its length");
        }
        std::error_code ignored;
        fs::remove(saved, ignored);
    }
    std::error_code error;
    Require(fs::is_empty(folder, error) && !error, "a save left a file behind");
    return 0;
}
