// The three modes of the option word in the real program in a terminal: the extended search, the
// custom header search and the partial copy.
#include <gtest/gtest.h>

#include <string>

#include "support/detector_testing.h"
#include "support/fixture_writer.h"
#include "support/tmux_terminal.h"

namespace delvaro::test {
namespace {

// A 669 module: the header, two sample records of 100 bytes, one pattern, the samples.
std::string Module669() {
    // The header is 497 bytes: 2 for the marker, 108 of message ("a song" and 102 blanks), the
    // counts of 2 samples and 1 pattern, a zero byte, then three tables of 128 bytes for orders,
    // tempos and break rows.
    Bytes b;
    b.text("if").text("a song").fill(102, ' ').u8(2).u8(1).u8(0);
    b.fill(128, 0xFF).fill(128, 4).fill(128, 63);
    // Each record is 25 bytes: 13 for the name and three 32-bit values, of which the first is the
    // length of 100. The data after the records is one pattern of 64 rows x 8 channels x 3 bytes =
    // 1536, and 2 x 100 sample bytes.
    for (int i = 0; i < 2; ++i) b.text("sample.sam").fill(3).le32(100).le32(0).le32(0xFFFFF);
    return b.str() + Body(1536 + 200);
}

TEST(ModesEndToEndTest, TheOptionXFindsA669Module) {
    if (!TmuxTerminal::Available()) GTEST_SKIP() << "tmux is not installed";
    TempDir folder;
    // The filler in front makes the expected position 4001, and the 99 bytes behind keep the
    // module from ending with the file.
    folder.write("SONGS.DAT", Filler(4001) + Module669() + Filler(99));
    TmuxTerminal terminal(folder.path(), ShellQuote(DELVARO_BINARY) + " SONGS.DAT X");
    ASSERT_TRUE(terminal.Started());
    const std::string question = "669 File found at position 4001. Save it (Y/n/a)?";
    ASSERT_TRUE(terminal.WaitForText(question, 14)) << terminal.Capture().Dump();
    const TerminalScreen asked = terminal.Capture();
    ExpectScreenText(asked, 66, 15, "Extended mode", 117);
    ExpectScreenText(asked, 2, 11, "Title: a song", 113);
    // Declining the find lets the scan run on to the end of the file, where the program waits for
    // one more key.
    terminal.SendText("n");
    ASSERT_TRUE(terminal.WaitForText("Scan completed", 14)) << terminal.Capture().Dump();
    terminal.SendKey("Enter");
    EXPECT_EQ(terminal.WaitForExit(), 0);
}

TEST(ModesEndToEndTest, ACustomTextIsFoundAtTheFileStartAndAtASeam) {
    if (!TmuxTerminal::Available()) GTEST_SKIP() << "tmux is not installed";
    TempDir folder;
    // The second text starts at 4 + 32764 = 32768, a multiple of 32 KiB; changing either length
    // moves it off that boundary.
    const std::string data = "QZXW" + Filler(32764) + "QZXW" + Filler(500);
    folder.write("DISK.IMG", data);
    // The single quotes hand the option to the program as written, whatever the shell makes of an
    // exclamation mark.
    TmuxTerminal terminal(folder.path(), ShellQuote(DELVARO_BINARY) + " DISK.IMG '!QZXW' 0");
    ASSERT_TRUE(terminal.Started());
    ASSERT_TRUE(terminal.WaitForText("Custom (QZXW) File found at position 0. Save it (Y/n/a)?", 14))
        << terminal.Capture().Dump();
    ExpectScreenText(terminal.Capture(), 68, 15, "Custom mode", 117);
    terminal.SendText("n");
    ASSERT_TRUE(terminal.WaitForText("Custom (QZXW) File found at position 32767. Save it (Y/n/a)?", 14))
        << terminal.Capture().Dump();
    terminal.SendText("y");
    // The offered number is still 1, because the find declined before it used none up.
    ASSERT_TRUE(terminal.WaitForText("Enter filename: 1.TMP", 14)) << terminal.Capture().Dump();
    terminal.SendKey("Enter");
    ASSERT_TRUE(terminal.WaitForText("Scan completed", 14)) << terminal.Capture().Dump();
    terminal.SendKey("Enter");
    EXPECT_EQ(terminal.WaitForExit(), 0);
    // The copy runs from the second text to the end of the file, 4 + 500 = 504 bytes. Comparing
    // inside EXPECT_TRUE keeps a mismatch from printing the binary data.
    EXPECT_TRUE(ReadWholeFile(folder.file("1.TMP")) == data.substr(32768));
}

TEST(ModesEndToEndTest, APartialCopyWritesTheRangeAndWaitsForAKey) {
    if (!TmuxTerminal::Available()) GTEST_SKIP() << "tmux is not installed";
    TempDir folder;
    const std::string data = Body(1000);
    folder.write("DATA.BIN", data);
    // Unquoted, # would start a shell comment and $1 and $2 would be expanded. The numbers are
    // hexadecimal.
    TmuxTerminal terminal(folder.path(), ShellQuote(DELVARO_BINARY) + " DATA.BIN '#$100' '$200'");
    ASSERT_TRUE(terminal.Started());
    ASSERT_TRUE(terminal.WaitForText("Enter filename: 1.$$$", 14)) << terminal.Capture().Dump();
    const TerminalScreen asked = terminal.Capture();
    ExpectScreenText(asked, 2, 19, "Partial copy mode", 113);
    ExpectScreenText(asked, 2, 21, "Copying from: DATA.BIN", 113);
    terminal.SendKey("Enter");
    ASSERT_TRUE(terminal.WaitForText("\xE2\x96\xA0", 18)) << terminal.Capture().Dump();  // the key wait
    terminal.SendText("x");
    EXPECT_EQ(terminal.WaitForExit(), 0);
    // $100 is 256 and $200 is 512, the end of the range and not part of it, so bytes 256 to 511
    // are expected. Were $200 a length, the copy would hold 512 bytes.
    EXPECT_TRUE(ReadWholeFile(folder.file("1.$$$")) == data.substr(256, 256));
}

}  // namespace
}  // namespace delvaro::test
