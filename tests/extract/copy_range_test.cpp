/*
 * Copies 70000 bytes from offset 5000 of an 80000-byte source into a new file, once per row of a
 * table that varies when the stop is asked for. One CopyLog serves as both observer and stop
 * token, so its call list shows how far the copy got. The result, that list and the output
 * folder's contents are then compared with the row.
 */
#include "extract/copy_range.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/file_services.h"
#include "support/fixture_writer.h"

namespace delvaro {
namespace {

// What the copy told its observer, one word a call, and a token that asks for the end after a
// number of questions.
struct CopyLog : CopyObserver, StopCheck {
    void CopyBegun() override { calls.push_back("begun"); }
    void BlockCopied(int64_t done, int64_t length) override {
        calls.push_back(std::to_string(done) + "/" + std::to_string(length));
    }
    void CopyEnded(CopyResult result, int64_t length) override {
        // Every result but Saved is logged as "ended"; which one it was is checked on the return
        // value.
        calls.push_back((result == CopyResult::Saved ? "saved " : "ended ") +
                        std::to_string(length));
    }
    // The question is counted before it is compared: with stopAfter 1 the first gets no (1 > 1)
    // and the second yes (2 > 1), so two blocks are reported.
    bool StopRequested() override { return ++asked > stopAfter; }
    std::vector<std::string> calls;
    int asked = 0;
    int stopAfter = 1000;
};

std::vector<std::string> Entries(const std::string& folder) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        names.push_back(entry.path().filename().string());
    }
    return names;
}

// The copy tells its observer of each whole block and asks its token after each; a stop leaves
// nothing behind.
TEST(CopyRange, TellsEachBlockAndStopsWhenTheTokenAsks) {
    // The last 4464 bytes (70000 - 65536) fill no block of 32768, so they bring no block call.
    struct Case {
        int stopAfter;
        CopyResult result;
        std::vector<std::string> calls;
    } cases[] = {
        {1000, CopyResult::Saved, {"begun", "32768/70000", "65536/70000", "saved 70000"}},
        {1, CopyResult::Interrupted, {"begun", "32768/70000", "65536/70000", "ended 70000"}},
        {0, CopyResult::Interrupted, {"begun", "32768/70000", "ended 70000"}},
    };
    std::string bytes(80000, '\0');
    // Adding i / 256 shifts the pattern every 256 bytes, so neighbouring blocks differ and a
    // misplaced one shows up in the comparison.
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 13 + i / 256);
    for (const Case& c : cases) {
        test::TempDir dir;
        const std::string source = dir.write("A.DAT", bytes);
        // A folder apart from A.DAT, so that its listing shows only what the copy left.
        std::filesystem::create_directory(dir.file("out"));
        CopyLog log;
        log.stopAfter = c.stopAfter;
        const ScannedFile from{source, OpenRead(source), static_cast<int64_t>(bytes.size())};
        CopyChoices choices;
        choices.observer = &log;
        choices.stop = &log;
        const CopyResult result =
            CopyRangeToNewFile(from, dir.file("out/1.MOD"), 5000, 70000, choices);
        CloseFile(from.handle);
        EXPECT_EQ(result, c.result) << c.stopAfter;
        EXPECT_EQ(log.calls, c.calls) << c.stopAfter;
        if (c.result == CopyResult::Saved) {
            EXPECT_EQ(Entries(dir.file("out")), std::vector<std::string>{"1.MOD"});
            EXPECT_TRUE(test::ReadWholeFile(dir.file("out/1.MOD")) == bytes.substr(5000, 70000));
        } else {
            EXPECT_TRUE(Entries(dir.file("out")).empty()) << c.stopAfter;
        }
    }
}

}  // namespace
}  // namespace delvaro
