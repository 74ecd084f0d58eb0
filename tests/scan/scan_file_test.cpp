/*
 * Scans small files from a temporary directory through FileScanner and checks the chunks read, the
 * rows drawn, the result flags and the files' permissions. The fixture clears text memory and
 * installs a headless display before each test; Scan builds the target from the directory record
 * and hands it to the scanner. The recorder is called for each chunk and keeps what it sees, so
 * tests that scan several files may have to clear it in between. Screen checks read text memory
 * after the scan has returned.
 */
#include "scan/scan_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <utility>
#include <vector>

#include "console/headless_display.h"
#include "console/keyboard.h"
#include "console/screen.h"
#include "platform/test_hooks.h"
#include "support/chunk_scan.h"
#include "support/fixture_writer.h"

namespace delvaro {
namespace {

// Records each chunk as the searches leave it, and the file's mode while it is scanned.
struct ChunkRecorder : ChunkListener {
    // The path is looked up afresh at each chunk, and the mask 07777 drops the file type. The mode
    // of the last chunk stays, and a scan that passes no chunk leaves the previous value.
    void ChunkScanned(const ScanState& scan) override {
        chunks.emplace_back(scan.chunkLength, scan.bytesRead);
        struct stat st {};
        stat(scan.file.path.c_str(), &st);
        modeDuringScan = st.st_mode & 07777;
    }
    std::vector<std::pair<uint32_t, uint64_t>> chunks;  // chunkLength, bytesRead
    mode_t modeDuringScan = 0;
};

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
    }
    // TearDown runs before the fixture's members are destroyed, so the global display pointer is
    // withdrawn while display still exists.
    void TearDown() override { SetDisplay(nullptr); }
    // The file as the file loop hands it over: the first of three.
    static FileToScan Target(const std::string& path) {
        // The size is the one in the directory record, taken before the scan; the 2 is the number
        // shown as still to be scanned.
        FindRecord record;
        EXPECT_EQ(FindFirstFile(path, record), 0);
        return FileToScan{path, record.size, 2};
    }
    FileScanResult Scan(const std::string& path) { return scanner.ScanFile(Target(path)); }

    HeadlessDisplay display;
    test::TempDir dir;
    ChunkRecorder recorder;
    ScanSettings settings;
    test::KeepingSink sink;
    // Members are built in declaration order, so the scanner comes after the settings, sink and
    // recorder it is given.
    FileScanner scanner{settings, sink, &recorder};
};

TEST_F(ScanFileTest, ReadsChunksUntilOneOf32766BytesOrFewer) {
    using Chunks = std::vector<std::pair<uint32_t, uint64_t>>;
    // A longer chunk is followed by another read, even at the end of the file: 32767 bytes give a
    // chunk of 32767 and then one of 0. An empty file gives no chunk at all.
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
        recorder.chunks.clear();
        const FileScanResult result =
            Scan(dir.write("f" + std::to_string(c.size), std::string(c.size, 'x')));
        EXPECT_TRUE(result.complete);
        EXPECT_EQ(recorder.chunks, c.expected) << c.size;
        EXPECT_EQ(result.bytesRead, c.size);
    }
}

TEST_F(ScanFileTest, ShowsTheFileLinesAndTheProgressRow) {
    WriteAt(std::string(80, ' '), 1, ReadProgressRow, 121);
    const std::string path = dir.write("song.dat", std::string(65536, 'x'));
    Scan(path);
    // RowText counts from 0 and CellAt from column 1, column before row: index 1 of the text is
    // the cell at (2, 3).
    EXPECT_EQ(RowText(3).substr(1, 23), "Files to be scanned: 2 ");
    EXPECT_EQ(CellAt(2, 3)->attribute, 123);
    // The label takes 10 characters and the path at most 69, which together fill columns 2 to 80.
    const std::string shown = "Filename: " + ShownPath(path, 69);
    EXPECT_EQ(RowText(5).substr(1, shown.size()), shown);
    EXPECT_NE(shown.find("/song.dat"), std::string::npos);
    // 65536 bytes end with an empty third chunk, so the counts and the bar must still stand at
    // full after it.
    EXPECT_EQ(RowText(7).substr(1, 46), "Processing:     65536 bytes of     65536 bytes");
    EXPECT_EQ(RowText(7).substr(74, 5), " 100%");
    EXPECT_EQ(CellAt(74, 7)->character, CharBlock);
}

TEST_F(ScanFileTest, ShownPathIsCp437AsNamedAndShortenedAtItsFront) {
    EXPECT_EQ(ShownPath("Dir/caf\xC3\xA9.Mod", 69), "Dir/caf\x82.Mod");
    // 108 characters go in and 69 come out, the three dots included.
    const std::string shown = ShownPath(std::string(100, 'a') + "/end.mod", 69);
    EXPECT_EQ(shown.size(), 69u);
    EXPECT_EQ(shown.substr(0, 3), "...");
    EXPECT_EQ(shown.substr(shown.size() - 8), "/end.mod");
}

TEST_F(ScanFileTest, ALongNameLeavesNoTraceOfAnEarlierOne) {
    Scan(dir.write(std::string(60, 'q'), "x"));
    // Proves that the long name was on the row; without this the last check could pass on a row
    // never written.
    EXPECT_NE(RowText(5).find("qqqqqq"), std::string::npos);
    Scan(dir.write("s", "x"));
    EXPECT_EQ(RowText(5).find("qqqqqq"), std::string::npos);
}

TEST_F(ScanFileTest, TheScanNeverChangesTheFilesMode) {
    for (const mode_t mode : {0444u, 0464u, 0400u, 0640u}) {
        // The mode is part of the name, so no turn has to write over a read-only file of an
        // earlier one.
        const std::string path = dir.write("f" + std::to_string(mode), std::string(100, 'x'));
        chmod(path.c_str(), mode);
        struct stat before {};
        stat(path.c_str(), &before);
        EXPECT_TRUE(Scan(path).complete);
        struct stat after {};
        stat(path.c_str(), &after);
        EXPECT_EQ(recorder.modeDuringScan, mode) << std::oct << mode;
        EXPECT_EQ(after.st_mode & 07777, mode) << std::oct << mode;
        // Setting a mode and putting it back would still move the change time, so equal times rule
        // that out too.
        EXPECT_EQ(after.st_ctim.tv_sec, before.st_ctim.tv_sec);
        EXPECT_EQ(after.st_ctim.tv_nsec, before.st_ctim.tv_nsec);
    }
}

// Esc ends the scan after the chunk it was pressed in; the caller ends the program.
TEST_F(ScanFileTest, EscDuringTheScanOfAReadOnlyFileKeepsItsPermissions) {
    // Read to the end, 100000 bytes would take four chunks, so a single one shows that the key
    // stopped the scan.
    const std::string path = dir.write("ro", std::string(100000, 'x'));
    chmod(path.c_str(), 0444);
    display.QueueKey(KeyEsc);
    const FileScanResult result = Scan(path);
    EXPECT_TRUE(result.interrupted);
    EXPECT_FALSE(result.complete);
    EXPECT_EQ(recorder.chunks.size(), 1u);
    EXPECT_EQ(ModeOf(path), 0444u);
}

TEST_F(ScanFileTest, AFileThatCannotBeOpenedIsSkipped) {
    // Target expects the file to exist, so the record comes from a real file and only the path is
    // changed afterwards.
    FileToScan target = Target(dir.write("gone", "x"));
    target.path = dir.file("missing");
    EXPECT_FALSE(scanner.ScanFile(target).complete);
    EXPECT_TRUE(recorder.chunks.empty());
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
        recorder.chunks.clear();
        // With 0 not a byte is read, yet the listener still gets one chunk, with bytesRead at 0.
        InjectReadFailure(failAfter);
        const bool complete = Scan(path).complete;
        // Switched off before the checks, because a failing ASSERT leaves the test at once and
        // would leave the failure set.
        InjectReadFailure(-1);
        EXPECT_FALSE(complete);
        ASSERT_FALSE(recorder.chunks.empty());
        EXPECT_LT(recorder.chunks.back().second, bytes.size());  // no chunk past the failure
        EXPECT_LE(recorder.chunks.back().second, static_cast<uint64_t>(failAfter));
    }
    EXPECT_TRUE(Scan(path).complete);  // the same file reads whole once the disk is well again
    // Comparing inside EXPECT_TRUE keeps a failure from printing two strings of three megabytes.
    EXPECT_TRUE(test::ReadWholeFile(path) == bytes);
}

}  // namespace
}  // namespace delvaro
