// The whole scan of arbitrary bytes as a file, in each mode (plain, extended, a custom text, a
// partial copy): once as the interactive run on the headless display with every find saved, once
// as the batch listing. Both must report the same finds, each inside the file, and every saved
// file must hold exactly the bytes of its range.
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <system_error>
#include <vector>

#include "console/display.h"
#include "console/headless_display.h"
#include "console/keyboard.h"
#include "console/screen.h"
#include "extract/interactive_sink.h"
#include "fuzz_support.h"
#include "scan/batch_run.h"
#include "scan/mode_words.h"
#include "scan/startup.h"

namespace fs = std::filesystem;
using delvaro::fuzz::Fail;
using delvaro::fuzz::Require;

namespace {

// Past this many saved bytes in one run the remaining finds are declined: a custom text that
// stands at every position would otherwise write the file's size squared.
constexpr int64_t SaveBudget = int64_t{64} << 20;

struct Workspace {
    fs::path scanned;  // the file under scan
    fs::path output;   // the interactive run saves here: it is the current directory
};

const Workspace& Work() {
    static const Workspace work = [] {
        std::error_code error;
        const fs::path base = fs::temp_directory_path(error);
        std::string pattern = ((error ? fs::path("/tmp") : base) / "delvar-fuzz-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) Fail("cannot make the work folder");
        const fs::path root(pattern);
        Workspace w{root / "FUZZ.DAT", root / "out"};
        fs::create_directory(w.output, error);
        fs::current_path(w.output, error);
        if (error) Fail("cannot enter the output folder");
        // Kept apart from the workspace, which is gone by the time the exit handlers run.
        static const std::string* const rootText = new std::string(pattern);
        std::atexit([] {
            std::error_code ignored;
            fs::current_path("/", ignored);
            fs::remove_all(*rootText, ignored);
        });
        return w;
    }();
    return work;
}

void EmptyOutput() {
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(Work().output, error)) {
        fs::remove_all(entry.path(), error);
    }
}

std::string ReadWhole(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return "<missing>";
    return std::string(std::istreambuf_iterator<char>(in), {});
}

struct Mode {
    std::string optionText1;
    std::string optionText2;
    bool partialCopy = false;
};

std::string Hex(uint64_t value) {
    std::ostringstream text;
    text << std::uppercase << std::hex << value;
    return text.str();
}

// The four modes, with the custom text, its offset and the copy range taken from the input, so
// that the fuzzer steers them too.
std::vector<Mode> ModesFor(const std::string& data) {
    const size_t size = data.size();
    const auto byte = [&](size_t i) { return size == 0 ? 0u : uint8_t(data[i % size]); };
    const uint8_t steer = static_cast<uint8_t>(byte(size - 1));

    // Two to four bytes from the middle of the file, so that the text is found at least once.
    std::string text = size >= 4 ? data.substr(size / 2 - (size >= 8 ? 2 : 0), 2 + byte(0) % 3)
                                 : std::string("AB");
    // A command-line word holds no NUL.
    for (char& c : text) {
        if (c == '\0') c = '?';
    }
    const std::string offsets[] = {"0", std::to_string(byte(1) % 64), "$" + Hex(byte(1)), "$1a",
                                   "-3", "99999999999"};
    const std::string begins[] = {"#0", "#" + std::to_string(size / 2), "#$" + Hex(size / 3),
                                  "#" + std::to_string(size)};
    const std::string ends[] = {"END", "end", "E", "", "$" + Hex(size + 100),
                                std::to_string(size / 2 + 7)};
    return {
        {"", "", false},
        {"X", "", false},
        {"!" + text, offsets[steer % 6], false},
        {begins[steer / 6 % 4], ends[steer / 24 % 6], true},
    };
}

delvaro::FindFilter EveryFind() {
    delvaro::FindFilter filter;
    filter.minConfidence = delvaro::AttendedMinConfidence;
    filter.nested = true;
    return filter;
}

struct Offered {
    delvaro::Find find;
    bool saved = false;
};

std::vector<Offered>* offered = nullptr;

// Records every find, then hands it to the program's own sink, which asks about it.
class RecordingSink final : public delvaro::FindSink {
public:
    void Offer(const delvaro::Find& find, int64_t position,
               const delvaro::ScannedFile& file) override {
        offered->push_back({find, false});
        asking.Offer(find, position, file);
    }
    void Copy(const delvaro::Find& find, const delvaro::ScannedFile& file) override {
        offered->push_back({find, false});
        asking.Copy(find, file);
    }
    delvaro::InteractiveSink asking{EveryFind()};
};

// Answers as a person who saves every find under its automatic name, until the budget is spent.
class SavingAnswerer : public delvaro::HeadlessDisplay {
public:
    int ReadKey() override {
        Present(true);
        std::string text;
        for (int row = delvaro::MessageRow; row <= delvaro::ScreenRows; ++row) {
            text += delvaro::RowText(row);
        }
        text.erase(0, 1);
        if (text.find(". Save it (Y/n/a)?") != std::string::npos && !offered->empty()) {
            Offered& last = offered->back();
            if (savedBytes > SaveBudget) return 'n';
            last.saved = true;
            savedBytes += last.find.length;
            return 'Y';
        }
        if (text.starts_with("Enter filename: ")) {
            // The partial copy asks for the name without a question before it.
            if (!offered->empty() && !offered->back().saved) {
                offered->back().saved = true;
                savedBytes += offered->back().find.length;
            }
            return delvaro::KeyEnter;
        }
        std::fprintf(stderr, "question: %s\n", text.c_str());
        Fail("the interactive run asked something unexpected (a failed save?)");
    }
    bool EscapePressed() override { return false; }

    int64_t savedBytes = 0;
};

std::vector<Offered> RunInteractive(const Mode& mode) {
    SavingAnswerer display;
    std::vector<Offered> finds;
    offered = &finds;
    RecordingSink sink;
    delvaro::SetDisplay(&display);
    delvaro::ResetTextMemory();
    delvaro::DrawScanScreen();
    delvaro::ScanRequest request;
    request.fileMask = Work().scanned.string();
    request.settings.mode = delvaro::ParseModeWords(mode.optionText1, mode.optionText2).mode;
    request.sink = &sink;
    delvaro::ScanTotals totals;
    const delvaro::ScanEnd end = delvaro::ScanMatchingFiles(request, totals);
    delvaro::SetDisplay(nullptr);
    offered = nullptr;
    Require(end == (mode.partialCopy ? delvaro::ScanEnd::PartialCopy : delvaro::ScanEnd::Completed),
            "the interactive run did not end as its mode does");
    Require(totals.failedFiles == 0, "the scanned file could not be read");
    return finds;
}

std::vector<nlohmann::json> RunListing(const Mode& mode) {
    delvaro::CommandLine command;
    command.action = delvaro::CommandLine::Action::List;
    command.json = true;
    command.paths = {Work().scanned.string()};
    command.mode = delvaro::ParseModeWords(mode.optionText1, mode.optionText2).mode;
    // Every find, nested ones too, as the interactive run offers every one.
    command.filter.minConfidence = delvaro::Confidence::Low;
    command.filter.nested = true;
    std::ostringstream out, err;
    const int code = delvaro::RunBatch(command, out, err, false);
    if (code != 0) std::fprintf(stderr, "%s", err.str().c_str());
    Require(code == 0, "the batch listing failed");
    std::vector<nlohmann::json> lines;
    std::istringstream listing(out.str());
    for (std::string line; std::getline(listing, line);) {
        nlohmann::json parsed = nlohmann::json::parse(line, nullptr, false);
        Require(!parsed.is_discarded(), "a line of the listing is no JSON");
        lines.push_back(std::move(parsed));
    }
    return lines;
}

bool IsAscii(const std::string& text) {
    for (const char c : text) {
        if (static_cast<uint8_t>(c) >= 0x80) return false;
    }
    return true;
}

void CheckMode(const std::string& data, const Mode& mode) {
    // Words that make no mode are refused before any scan.
    if (!delvaro::ParseModeWords(mode.optionText1, mode.optionText2).error.empty()) return;
    const auto size = static_cast<int64_t>(data.size());
    const std::vector<Offered> finds = RunInteractive(mode);
    const std::vector<nlohmann::json> listing = RunListing(mode);
    if (listing.size() != finds.size()) {
        std::fprintf(stderr, "mode \"%s\" \"%s\": %zu finds listed, %zu in the interactive run\n",
                     mode.optionText1.c_str(), mode.optionText2.c_str(), listing.size(),
                     finds.size());
    }
    Require(listing.size() == finds.size(), "the listing and the interactive run differ in count");

    int64_t savedNumber = 0;
    for (size_t i = 0; i < finds.size(); ++i) {
        const delvaro::Find& find = finds[i].find;
        if (!find.within.empty()) { savedNumber += finds[i].saved ? 1 : 0; continue; }  // lies in its unpacked stream
        if (mode.partialCopy) {
            // The end of a copy range is not held to the file; only its existing bytes are saved.
            Require(find.start >= 0 && find.start < size && find.length >= 0,
                    "a copy range begins outside the file");
        } else {
            Require(find.start >= 0 && find.length > 0 && find.length <= size - find.start,
                    "a reported range lies outside the file");
        }
        const int64_t existing =
            find.start >= size || find.length <= 0 ? 0 : std::min(find.length, size - find.start);
        const nlohmann::json& line = listing[i];
        Require(line.value("offset", int64_t{-1}) == find.start, "the listing's offset differs");
        Require(line.value("length", int64_t{-1}) == existing, "the listing's length differs");
        Require(line.value("ext", std::string()) == find.Extension(), "the listing's type differs");
        Require(line.value("file", std::string()) == Work().scanned.string(),
                "the listing names another file");
        if (IsAscii(find.Label())) {
            Require(line.value("format", std::string()) == find.Label(),
                    "the listing's format differs");
        }
        Require(!line.contains("saved"), "a listing saved a find");

        if (!finds[i].saved) continue;
        ++savedNumber;
        const fs::path saved = Work().output / (std::to_string(savedNumber) + "." + std::string(find.Extension()));
        Require(ReadWhole(saved) == data.substr(static_cast<size_t>(find.start),
                                                static_cast<size_t>(existing)),
                "a saved file does not hold the bytes of its range");
    }
    EmptyOutput();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
    const std::string data(reinterpret_cast<const char*>(bytes), size);
    {
        std::ofstream out(Work().scanned, std::ios::binary | std::ios::trunc);
        out.write(data.data(), static_cast<std::streamsize>(data.size()));
        if (!out.flush()) Fail("cannot write the scanned file");
    }
    for (const Mode& mode : ModesFor(data)) CheckMode(data, mode);
    return 0;
}
