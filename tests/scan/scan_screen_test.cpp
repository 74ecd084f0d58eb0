/*
 * Scans small files through a scanner that has the scan screen as its observer, then reads the
 * characters and colours back from text memory. Text memory and the display are shared by the
 * whole process, so the fixture resets and installs them around each test. A find sink reads the
 * screen in the middle of a scan, where a check afterwards would see only the last state.
 */
#include "scan/scan_screen.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "console/headless_display.h"
#include "console/screen.h"
#include "support/chunk_scan.h"
#include "support/fixture_writer.h"

namespace delvaro {
namespace {

class ScanScreenTest : public ::testing::Test {
protected:
    void SetUp() override {
        ResetTextMemory();
        SetDisplay(&display);
    }
    // The display is a member of the fixture, so its pointer is taken back before the members are
    // destroyed.
    void TearDown() override { SetDisplay(nullptr); }
    // The file as the file loop hands it over: the first of three.
    void Scan(const std::string& path) {
        FindRecord record;
        // A failed assertion here leaves only this helper; the test that called it goes on.
        ASSERT_EQ(FindFirstFile(path, record), 0);
        scanner.ScanFile(FileToScan{path, record.size, 2});
    }

    HeadlessDisplay display;
    test::TempDir dir;
    ScanSettings settings;
    test::KeepingSink sink;
    ScanScreen screen{settings};
    // Declared last, because it is built from the settings, the sink and the screen above.
    FileScanner scanner{settings, sink, &screen};
};

TEST_F(ScanScreenTest, ShowsTheFileLinesAndTheProgressRow) {
    WriteAt(std::string(80, ' '), 1, ReadProgressRow, 121);
    const std::string path = dir.write("song.dat", std::string(65536, 'x'));
    Scan(path);
    EXPECT_EQ(RowText(3).substr(1, 23), "Files to be scanned: 2 ");
    EXPECT_EQ(CellAt(2, 3)->attribute, 123);
    // The label's 10 characters and a path of at most 69 fill columns 2 to 80. RowText offsets
    // count from 0 and CellAt columns from 1.
    const std::string shown = "Filename: " + ShownPath(path, 69);
    EXPECT_EQ(RowText(5).substr(1, shown.size()), shown);
    EXPECT_NE(shown.find("/song.dat"), std::string::npos);
    EXPECT_EQ(RowText(7).substr(1, 46), "Processing:     65536 bytes of     65536 bytes");
    EXPECT_EQ(RowText(7).substr(74, 5), " 100%");
    EXPECT_EQ(CellAt(74, 7)->character, CharBlock);
}

// A find's question stands beside the chunk it was found in, its mode named below the rule.
TEST_F(ScanScreenTest, TheRowsAreDrawnBeforeTheChunksSearches) {
    struct RowsAtEachFind : FindSink {
        void Offer(const Find&, int64_t, const ScannedFile&) override {
            progress.push_back(RowText(ReadProgressRow).substr(1, 46));
            // Each find overwrites the label, so the check below sees it as it stood at the last
            // one.
            label = RowText(15).substr(66, 13);
        }
        void Copy(const Find&, const ScannedFile&) override {}
        std::vector<std::string> progress;
        std::string label;
    } rows;
    settings.mode.kind = ScanMode::Custom;
    settings.mode.customText = "FIND";
    FileScanner finding{settings, rows, &screen};
    // The chunks end at 32768, 65536 and 70000, so the finds at 100 and 40000 fall in the first
    // and the second.
    std::string bytes(70000, '.');
    bytes.replace(100, 4, "FIND");
    bytes.replace(40000, 4, "FIND");
    finding.ScanFile(FileToScan{dir.write("two.dat", bytes), 70000, 0});
    EXPECT_EQ(rows.progress,
              (std::vector<std::string>{"Processing:     32768 bytes of     70000 bytes",
                                        "Processing:     65536 bytes of     70000 bytes"}));
    // The literal is split after \xB4 because the C of Custom is a hex digit and would be read
    // into the escape.
    EXPECT_EQ(rows.label, "\xB4" "Custom mode" "\xC3");
}

TEST_F(ScanScreenTest, ShownPathIsCp437AsNamedAndShortenedAtItsFront) {
    EXPECT_EQ(ShownPath("Dir/caf\xC3\xA9.Mod", 69), "Dir/caf\x82.Mod");
    const std::string shown = ShownPath(std::string(100, 'a') + "/end.mod", 69);
    EXPECT_EQ(shown.size(), 69u);
    EXPECT_EQ(shown.substr(0, 3), "...");
    EXPECT_EQ(shown.substr(shown.size() - 8), "/end.mod");
}

TEST_F(ScanScreenTest, ALongNameLeavesNoTraceOfAnEarlierOne) {
    Scan(dir.write(std::string(60, 'q'), "x"));
    // Shows that the long name did reach the row; without this the last check could pass on a row
    // never drawn.
    EXPECT_NE(RowText(5).find("qqqqqq"), std::string::npos);
    Scan(dir.write("s", "x"));
    EXPECT_EQ(RowText(5).find("qqqqqq"), std::string::npos);
}

}  // namespace
}  // namespace delvaro
