#include "scan/scan_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <utility>
#include <vector>

#include "console/headless_display.h"
#include "console/keyboard.h"
#include "console/screen.h"
#include "scan/scan_state.h"
#include "support/fixture_writer.h"

namespace delvaro {
namespace {

std::vector<std::pair<uint32_t, uint64_t>> chunks;  // chunkLength, bytesRead
mode_t modeDuringScan = 0;

void RecordChunk(const FileView&) {
    chunks.emplace_back(scanState.chunkLength, scanState.bytesRead);
    struct stat st {};
    stat(scanState.currentPath.c_str(), &st);
    modeDuringScan = st.st_mode & 07777;
}

mode_t ModeOf(const std::string& path) {
    struct stat st {};
    stat(path.c_str(), &st);
    return st.st_mode & 07777;
}

class ScanFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        ResetTextMemory();
        SetDisplay(&display);
        SetChunkObserver(RecordChunk);
        chunks.clear();
        scanState = ScanState{};
    }
    void TearDown() override {
        SetChunkObserver(nullptr);
        SetDisplay(nullptr);
    }
    // Prepares the scan state as the file loop does.
    void Prepare(const std::string& path) {
        ASSERT_EQ(FindFirstFile(path, scanState.fileRecord), 0);
        scanState.currentPath = path;
        scanState.fileCount = 3;
        scanState.fileNumber = 1;
    }

    HeadlessDisplay display;
    test::TempDir dir;
};

TEST_F(ScanFileTest, ReadsChunksUntilOneOf32766BytesOrFewer) {
    using Chunks = std::vector<std::pair<uint32_t, uint64_t>>;
    struct Case {
        size_t size;
        Chunks expected;
    } cases[] = {
        {0, {}},
        {10, {{10, 10}}},
        {32766, {{32766, 32766}}},
        {32767, {{32767, 32767}, {0, 32767}}},
        {32768, {{32768, 32768}, {0, 32768}}},
        {65536, {{32768, 32768}, {32768, 65536}, {0, 65536}}},
        {65537, {{32768, 32768}, {32768, 65536}, {1, 65537}}},
    };
    for (const Case& c : cases) {
        chunks.clear();
        Prepare(dir.write("f" + std::to_string(c.size), std::string(c.size, 'x')));
        EXPECT_TRUE(ScanFile());
        EXPECT_EQ(chunks, c.expected) << c.size;
        EXPECT_EQ(scanState.bytesRead, c.size);
    }
}

TEST_F(ScanFileTest, ShowsTheFileLinesAndTheProgressRow) {
    WriteAt(std::string(80, ' '), 1, ReadProgressRow, 121);
    Prepare(dir.write("song.dat", std::string(65536, 'x')));
    ScanFile();
    EXPECT_EQ(RowText(3).substr(1, 23), "Files to be scanned: 2 ");
    EXPECT_EQ(CellAt(2, 3)->attribute, 123);
    const std::string shown = "Filename: " + ShownPath(scanState.currentPath, 69);
    EXPECT_EQ(RowText(5).substr(1, shown.size()), shown);
    EXPECT_NE(shown.find("/SONG.DAT"), std::string::npos);
    EXPECT_EQ(RowText(7).substr(1, 46), "Processing:     65536 bytes of     65536 bytes");
    EXPECT_EQ(RowText(7).substr(74, 5), " 100%");
    EXPECT_EQ(CellAt(74, 7)->character, CharBlock);
}

TEST_F(ScanFileTest, ShownPathIsUpperCasedCp437AndShortenedAtItsFront) {
    EXPECT_EQ(ShownPath("dir/caf\xC3\xA9.mod", 69), "DIR/CAF\x82.MOD");
    const std::string shown = ShownPath(std::string(100, 'a') + "/end.mod", 69);
    EXPECT_EQ(shown.size(), 69u);
    EXPECT_EQ(shown.substr(0, 3), "...");
    EXPECT_EQ(shown.substr(shown.size() - 8), "/END.MOD");
}

TEST_F(ScanFileTest, ALongNameLeavesNoTraceOfAnEarlierOne) {
    Prepare(dir.write(std::string(60, 'q'), "x"));
    ScanFile();
    EXPECT_NE(RowText(5).find("QQQQQQ"), std::string::npos);
    Prepare(dir.write("s", "x"));
    ScanFile();
    EXPECT_EQ(RowText(5).find("QQQQQQ"), std::string::npos);
}

TEST_F(ScanFileTest, TheScanNeverChangesTheFilesMode) {
    for (const mode_t mode : {0444u, 0464u, 0400u, 0640u}) {
        const std::string path = dir.write("f" + std::to_string(mode), std::string(100, 'x'));
        chmod(path.c_str(), mode);
        struct stat before {};
        stat(path.c_str(), &before);
        Prepare(path);
        EXPECT_TRUE(ScanFile());
        struct stat after {};
        stat(path.c_str(), &after);
        EXPECT_EQ(modeDuringScan, mode) << std::oct << mode;
        EXPECT_EQ(after.st_mode & 07777, mode) << std::oct << mode;
        EXPECT_EQ(after.st_ctim.tv_sec, before.st_ctim.tv_sec);
        EXPECT_EQ(after.st_ctim.tv_nsec, before.st_ctim.tv_nsec);
    }
}

TEST_F(ScanFileTest, EscDuringTheScanOfAReadOnlyFileKeepsItsPermissions) {
    const std::string path = dir.write("ro", std::string(100000, 'x'));
    chmod(path.c_str(), 0444);
    EXPECT_EXIT(
        {
            Prepare(path);
            display.QueueKey(KeyEsc);
            ScanFile();
            std::_Exit(5);  // not reached: Esc ends the program after the first chunk
        },
        ::testing::ExitedWithCode(0), "");
    EXPECT_EQ(ModeOf(path), 0444u);
}

TEST_F(ScanFileTest, AFileThatCannotBeOpenedIsSkipped) {
    Prepare(dir.write("gone", "x"));
    scanState.currentPath = dir.file("missing");
    EXPECT_FALSE(ScanFile());
    EXPECT_TRUE(chunks.empty());
}

TEST(SwapLong, ReversesTheFourBytes) {
    EXPECT_EQ(SwapLong(0x44332211u), 0x11223344u);
    static_assert(SwapLong(0x000000FFu) == 0xFF000000u);
}

}  // namespace
}  // namespace delvaro

namespace delvaro {
namespace {

// A disk that fails partway through the file: the scan ends there, says it is incomplete, and the
// scanned file is left as it was.
TEST_F(ScanFileTest, AReadErrorEndsTheScanAsIncomplete) {
    const std::string bytes(3 * 1024 * 1024 + 5, 'r');
    const std::string path = dir.write("bad.dat", bytes);
    for (const int64_t failAfter : {int64_t{0}, int64_t{100000}, int64_t{(1 << 20) + 7}}) {
        SCOPED_TRACE(failAfter);
        chunks.clear();
        Prepare(path);
        InjectReadFailure(failAfter);
        const bool complete = ScanFile();
        InjectReadFailure(-1);
        EXPECT_FALSE(complete);
        ASSERT_FALSE(chunks.empty());
        EXPECT_LT(chunks.back().second, bytes.size());  // no chunk past the failure
        EXPECT_LE(chunks.back().second, static_cast<uint64_t>(failAfter));
    }
    Prepare(path);
    EXPECT_TRUE(ScanFile());  // the same file reads whole once the disk is well again
    EXPECT_TRUE(test::ReadWholeFile(path) == bytes);
}

}  // namespace
}  // namespace delvaro
