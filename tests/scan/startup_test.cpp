/*
 * Follows a scan request from its words to its end: splitting a line, turning words into masks and
 * a mode, asking for them on the usage screen, and running the file loop. The screen tests queue
 * their keys before the call that reads them, then compare rows and cells of text memory. Loop
 * tests write files to a temporary directory and check the end reported, the totals, and what the
 * observer or the sink received.
 */
#include "scan/startup.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "console/headless_display.h"
#include "console/keyboard.h"
#include "console/screen.h"
#include "scan/scan_file.h"
#include "scan/scan_screen.h"
#include "support/chunk_scan.h"
#include "support/fixture_writer.h"

namespace delvaro {
namespace {

// Runs of blanks yield no empty words, at the ends or between words, while a tab stays inside its
// word.
TEST(SplitPromptLine, OnlyTheBlankSeparatesWords) {
    using Words = std::vector<std::string>;
    struct Case {
        const char* line;
        Words words;
    } cases[] = {
        {"", {}},
        {"    ", {}},
        {"*", {"*"}},
        {"  *.MOD   X ", {"*.MOD", "X"}},
        {"a !RIFF 8 extra words", {"a", "!RIFF", "8", "extra", "words"}},
        {"tab\there", {"tab\there"}},
    };
    for (const Case& c : cases) EXPECT_EQ(SplitPromptLine(c.line), c.words) << c.line;
}

// A word after the mask is a mode word or a further mask: X, !RIFF and #9 choose a mode, while
// b.dat and c.dat go to moreMasks. In the !RIFF row the offset 8 is the third word, and the fourth
// is dropped without an error.
TEST(TakeCommandLine, TakesThreeWordsAndWidensALoneStar) {
    struct Case {
        std::vector<std::string> args;
        std::string mask;
        ScanMode::Kind kind;
        std::vector<std::string> moreMasks;
        std::string error;
    } cases[] = {
        {{"*"}, "*.*", ScanMode::Signatures, {}, ""},
        {{"*.MOD", "X"}, "*.MOD", ScanMode::Extended, {}, ""},
        {{"game.dat", "!RIFF", "8", "ignored"}, "game.dat", ScanMode::Custom, {}, ""},
        {{"a.dat", "b.dat", "c.dat"}, "a.dat", ScanMode::Signatures, {"b.dat", "c.dat"}, ""},
        {{"a.dat", "#9", "8"}, "a.dat", ScanMode::PartialCopy, {},
         "the partial copy's end 8 lies before its begin"},
        {{"my file.dat"}, "my file.dat", ScanMode::Signatures, {}, ""},  // one word with a blank
        {{std::string(120, 'n')}, std::string(120, 'n'), ScanMode::Signatures, {}, ""},
    };
    for (const Case& c : cases) {
        const ScanWords words = TakeCommandLine(c.args);
        EXPECT_EQ(words.fileMask, c.mask);
        EXPECT_EQ(words.error, c.error) << c.mask;
        // With an error the kind is not compared, so the PartialCopy in the #9 row only tells the
        // reader which mode was meant.
        if (c.error.empty()) {
            EXPECT_EQ(words.mode.kind, c.kind) << c.mask;
        }
        EXPECT_EQ(words.moreMasks, c.moreMasks) << c.mask;
    }
    // The table compares only the kind of mode. This checks its values too: the exclamation mark
    // is stripped from the text, and 8 becomes a number.
    const ScanWords custom = TakeCommandLine({"game.dat", "!RIFF", "8", "ignored"});
    EXPECT_EQ(custom.mode.customText, "RIFF");
    EXPECT_EQ(custom.mode.customOffset, 8);
}

class StartupTest : public ::testing::Test {
protected:
    void SetUp() override {
        ResetTextMemory();
        SetDisplay(&display);
    }
    void TearDown() override { SetDisplay(nullptr); }
    ScanRequest Request(const std::string& mask) {
        ScanRequest request;
        request.fileMask = mask;
        // The request holds only a pointer; the sink belongs to the fixture and outlives each
        // request made here.
        request.sink = &sink;
        return request;
    }
    HeadlessDisplay display;
    test::TempDir dir;
    test::KeepingSink sink;
};

TEST_F(StartupTest, UsageScreenTakesTheTypedWordsUnchanged) {
    // Two blanks between the words, so that the echo checked below shows the line as typed while
    // the split still gives two words.
    display.QueueKeys("*  X");
    display.QueueKey(KeyEnter);
    const std::optional<ScanWords> words = ShowUsageAndPrompt();
    ASSERT_TRUE(words.has_value());
    EXPECT_EQ(words->fileMask, "*");  // the typed star is not widened
    EXPECT_EQ(words->mode.kind, ScanMode::Extended);

    EXPECT_EQ(RowText(1).substr(0, 13), " Delvaro 2.1 ");
    EXPECT_EQ(CellAt(80, 1)->attribute, 79);
    EXPECT_EQ(RowText(3).substr(1, 32), "Usage: DELVAR filename <options>");
    EXPECT_EQ(CellAt(2, 3)->attribute, 126);
    EXPECT_EQ(RowText(17).substr(2, 57), "Options: X                Turn on 669, FLI, FLC searching");
    EXPECT_EQ(CellAt(3, 17)->attribute, 120);
    // The prompt and the typed text share the row, both blanks kept.
    EXPECT_EQ(RowText(24).substr(1, 12), ">DELVAR *  X");
    EXPECT_EQ(CellAt(2, 24)->attribute, 7);
    // Whole cells are compared here, character and attribute together.
    EXPECT_EQ(*CellAt(1, 25), (Cell{CharSquare, 117}));
    EXPECT_EQ(*CellAt(2, 23), (Cell{CharRule, 125}));
    EXPECT_EQ(*CellAt(1, 20), (Cell{' ', 112}));
    // The list of formats, made from the format table, in the rows and columns it always had.
    const char* const formats[] = {
        " Extracts: MOD, STM, S3M, 669, MTM, AMF, PAC, DSM, FNK, GDM",
        "           FAR, ULT, MDL, PTM, DMF, UNI, PSM, AMS, MXM, XM, IT",
        "           MID, XMI, HMP, MUS, CMF, SAT, SA2, RAD, D00, DLZ",
        "           WAV, VOC, 8SX, AIF, SBK, AU, OGG, MP3, FLAC",
        "           BMP, LBM, SCX, PCX, GIF, JPG, PNG",
        "           FLI, FLC, AVI, ANM, MOV, MP4",
        "           ZIP, GZ, ZLIB, BZ2, XZ, ZST, LZ4",
    };
    // Seven rows for seven entries, row 6 taking index 0. The padding to 80 columns makes
    // leftovers behind a shorter line fail too.
    for (int row = 6; row <= 12; ++row) {
        const std::string text = formats[row - 6];
        EXPECT_EQ(RowText(row), text + std::string(80 - text.size(), ' ')) << "row " << row;
    }
    // Column 12 is the F of FAR, the first character after the 11 blanks of that row.
    EXPECT_EQ(CellAt(12, 7)->attribute, 121);
    // The row below the list stays blank, so an eighth line of formats would be noticed here.
    EXPECT_EQ(RowText(13), std::string(80, ' '));
}

// Mode words that make no mode are said so above the rule, and the line is asked again.
TEST_F(StartupTest, UsageScreenAsksAgainAfterWrongModeWords) {
    // The dollar sign marks hexadecimal: a copy from 32 to 16 ends before it begins and is
    // refused. Both lines are queued now because a single call reads the two of them.
    display.QueueKeys("GAME.DAT #$20 $10");
    display.QueueKey(KeyEnter);
    display.QueueKeys("GAME.DAT !RIFF $10");
    display.QueueKey(KeyEnter);
    const std::optional<ScanWords> words = ShowUsageAndPrompt();
    ASSERT_TRUE(words.has_value());
    EXPECT_EQ(words->fileMask, "GAME.DAT");
    EXPECT_EQ(words->mode.kind, ScanMode::Custom);
    EXPECT_EQ(words->mode.customText, "RIFF");
    // $10 is 16, now read as the offset of the custom text.
    EXPECT_EQ(words->mode.customOffset, 16);
    // No key is left over, so the call read the refused line and the one after it.
    EXPECT_EQ(display.PendingKeys(), 0u);
    EXPECT_EQ(RowText(22), std::string(80, ' '));  // the message goes with a line that is taken
}

TEST_F(StartupTest, UsageScreenShowsWhatIsWrongWithTheModeWords) {
    display.QueueKeys("GAME.DAT #$20 $10");
    display.QueueKey(KeyEnter);
    display.QueueKey(KeyEnter);  // then an empty line ends the input
    EXPECT_FALSE(ShowUsageAndPrompt().has_value());
    // The number stands as it was typed, $10 and not 16. The message outlasts the empty line that
    // ends the input, whereas an accepted line clears it.
    EXPECT_EQ(RowText(22).substr(1, 48), "The partial copy's end $10 lies before its begin");
    EXPECT_EQ(CellAt(2, 22)->attribute, 124);
}

TEST_F(StartupTest, UsageScreenLineWithoutWordsEndsTheInput) {
    // Blanks alone split into no words, so this line ends the input just as an empty one does.
    display.QueueKeys("   ");
    display.QueueKey(KeyEnter);
    EXPECT_FALSE(ShowUsageAndPrompt().has_value());
}

// The "Files to be scanned" row and the path at each chunk, as the scan screen shows them.
struct FilesLeftRecorder : ScanObserver {
    explicit FilesLeftRecorder(const ScanSettings& settings) : screen(settings) {}
    void FileBegun(const FileToScan& target) override { screen.FileBegun(target); }
    void Progress(const std::string& path, uint64_t bytesRead, uint64_t size) override {
        // The screen draws before the row is read, so each entry holds what is shown for this very
        // chunk.
        screen.Progress(path, bytesRead, size);
        rows.push_back(RowText(3).substr(1, 22));
        paths.push_back(path);
    }
    void FileEnded() override { screen.FileEnded(); }
    ScanScreen screen;
    std::vector<std::string> rows, paths;
};

TEST_F(StartupTest, ScansEveryMatchingFileCountingDown) {
    dir.write("a.dat", "aaa");
    // The extension in capitals must match the mask *.dat as well. At 40000 bytes the file takes
    // two chunks, ending at 32768 and 40000, which is why its path and its count are recorded
    // twice.
    dir.write("b.DAT", std::string(40000, 'b'));
    dir.write("c.dat", "");
    dir.write("skip.txt", "x");
    ScanRequest request = Request(dir.path() + "/*.dat");
    FilesLeftRecorder recorder(request.settings);
    request.observer = &recorder;
    ScanTotals totals;
    EXPECT_EQ(ScanMatchingFiles(request, totals), ScanEnd::Completed);
    EXPECT_EQ(totals.failedFiles, 0);
    EXPECT_EQ(totals.scannedFiles, 3);
    // 3 + 40000 + 0 bytes; the empty file adds nothing here but counts as scanned.
    EXPECT_EQ(totals.bytesRead, 40003u);
    EXPECT_EQ(totals.listedFiles, 3);
    // c.dat is empty: no chunk is read, so only the first two files pass the recorder.
    EXPECT_EQ(recorder.rows, (std::vector<std::string>{"Files to be scanned: 2",
                                                        "Files to be scanned: 1",
                                                        "Files to be scanned: 1"}));
    // The count leaves out the file being scanned, so it reaches 0 with c.dat, although that file
    // reports no progress.
    EXPECT_EQ(RowText(3).substr(1, 22), "Files to be scanned: 0");
    // Each file is opened in the mask's directory.
    EXPECT_EQ(recorder.paths, (std::vector<std::string>{dir.path() + "/a.dat", dir.path() + "/b.DAT",
                                                         dir.path() + "/b.DAT"}));
    // The read bar is emptied after each file; the percentage text stays.
    EXPECT_EQ(CellAt(50, ReadProgressRow)->character, CharEmptyBar);
}

// The partial copy names its file as the scan screen names files: UTF-8 shown, not mojibake.
TEST_F(StartupTest, ThePartialCopyShowsItsFilesName) {
    dir.write("caf\xC3\xA9.dat", std::string(100, 'c'));
    ScanRequest request = Request(dir.path() + "/caf\xC3\xA9.dat");
    request.settings.mode.kind = ScanMode::PartialCopy;
    // No begin is set, and the copy runs to the end of the file, so the one find expected below
    // covers all 100 bytes.
    request.settings.mode.copyToEnd = true;
    ScanScreen screen(request.settings);
    request.observer = &screen;
    ScanTotals totals;
    // A partial copy has an end of its own, distinct from Completed.
    EXPECT_EQ(ScanMatchingFiles(request, totals), ScanEnd::PartialCopy);
    // The label's 14 characters and the name's 8 make 22. The é takes two bytes on disk and one
    // cell on the screen, and the directory is not shown.
    EXPECT_EQ(RowText(21).substr(1, 22), "Copying from: caf\x82.dat");
    ASSERT_EQ(sink.finds.size(), 1u);
    EXPECT_EQ(sink.finds[0].find.length, 100);
}

TEST_F(StartupTest, AMaskThatMatchesNothingIsNotFound) {
    ScanTotals totals;
    EXPECT_EQ(ScanMatchingFiles(Request(dir.path() + "/*.none"), totals), ScanEnd::NotFound);
    // A directory that does not exist gives the same end as one without a match.
    EXPECT_EQ(ScanMatchingFiles(Request(dir.path() + "/nodir/*"), totals), ScanEnd::NotFound);
}

TEST_F(StartupTest, ScanScreenLayout) {
    DrawScanScreen();
    // Before a scan the number fields are blank; progress later fills them right-aligned, as in "
    // 65536 bytes".
    EXPECT_EQ(RowText(7).substr(0, 47), " Processing:           bytes of           bytes");
    EXPECT_EQ(*CellAt(50, 9), (Cell{CharEmptyBar, 112}));
    EXPECT_EQ(*CellAt(74, 9), (Cell{CharEmptyBar, 112}));
    EXPECT_EQ(*CellAt(79, 7), (Cell{'%', 126}));
    EXPECT_EQ(RowText(25).substr(18, 42), "The easy way to extract music and graphics");
    EXPECT_EQ(*CellAt(1, 25), (Cell{' ', 30}));
    EXPECT_EQ(*CellAt(80, 24), (Cell{' ', 121}));
    // Rows 13 and 15 carry the same rule character in different colours. Column 40 lies left of
    // the mode label, which a scan puts on row 15 in columns 67 to 79.
    EXPECT_EQ(*CellAt(40, 13), (Cell{CharRule, 125}));
    EXPECT_EQ(*CellAt(40, 15), (Cell{CharRule, 117}));
}

}  // namespace
}  // namespace delvaro
