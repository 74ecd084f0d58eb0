// The real program in a real terminal: the usage screen, a scan from the prompt, and the user's
// screen given back at the end.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include "support/demo_file.h"
#include "support/fixture_writer.h"
#include "support/tmux_terminal.h"

namespace delvaro::test {
namespace {

TEST(TerminalTest, UsagePromptScanAndTheShellScreenBack) {
    if (!TmuxTerminal::Available()) GTEST_SKIP() << "tmux is not installed";
    TempDir folder;
    folder.write("notes.txt", "nothing in here but words\n");
    folder.write("data.bin", Bytes().fill(300, 0xA5).str());

    const std::string marker = "shell-line-before-delvar";
    TmuxTerminal terminal(folder.path(), "echo " + marker + "; " + ShellQuote(DELVARO_BINARY));
    ASSERT_TRUE(terminal.Started());

    ASSERT_TRUE(terminal.WaitForText(">DELVAR ", 24)) << terminal.Capture().Dump();
    const TerminalScreen usage = terminal.Capture();
    ExpectScreenText(usage, 2, 1, "Delvaro 2.1", 79);
    ExpectScreenText(usage, 2, 3, "Usage: DELVAR filename <options>", 126);
    ExpectScreenText(usage, 2, 24, ">DELVAR ", 7);

    terminal.SendText("*");
    terminal.SendKey("Enter");
    ASSERT_TRUE(terminal.WaitForText("Scan completed", 14)) << terminal.Capture().Dump();
    const TerminalScreen done = terminal.Capture();
    EXPECT_EQ(done.Text(1, 1, 12), " Delvaro 2.1");
    ExpectScreenText(done, 19, 25, "The easy way to extract music and graphics", 0x1E);

    terminal.SendText("x");
    EXPECT_EQ(terminal.WaitForExit(), 0);
    // Leaving the alternate screen brings back the shell's lines, in their own colours, with
    // the cursor showing.
    ASSERT_TRUE(terminal.WaitForText(marker, 1)) << terminal.Capture().Dump();
    const TerminalScreen after = terminal.Capture();
    EXPECT_EQ(after.At(1, 1).foreground, -1);
    EXPECT_EQ(after.At(1, 1).background, -1);
    for (int row = 2; row <= TerminalScreen::Rows; ++row) {
        EXPECT_EQ(after.RowText(row), std::string(TerminalScreen::Columns, ' ')) << "row " << row;
    }
    EXPECT_TRUE(terminal.CursorVisible());
}

// Several files on the full-screen command line (what a shell makes of an unquoted mask) are
// scanned one after the other, "Files to be scanned" counting them all.
TEST(TerminalTest, SeveralFilesAreScannedInTurn) {
    if (!TmuxTerminal::Available()) GTEST_SKIP() << "tmux is not installed";
    TempDir folder;
    ASSERT_EQ(RunMakeDemo(folder.file("GAME.DAT"), folder.file("manifest")), 0);
    const size_t modules = ReadManifest(folder.file("manifest")).size();
    folder.write("JUMP.DAT", ReadWholeFile(folder.file("GAME.DAT")));
    folder.write("SFX.CAT", "no find in here");
    TmuxTerminal terminal(folder.path(), ShellQuote(DELVARO_BINARY) + " GAME.DAT JUMP.DAT SFX.CAT");
    ASSERT_TRUE(terminal.Started());
    std::string previous;
    for (const std::string name : {"GAME.DAT", "JUMP.DAT"}) {
        for (size_t i = 0; i < modules; ++i) {
            // The next question: the row shows another one than the question just answered.
            TerminalScreen screen;
            for (int tries = 0; tries < 2000; ++tries) {
                screen = terminal.Capture();
                const std::string question = screen.RowText(5) + screen.RowText(14);
                if (question != previous && question.find("Save it (Y/n/a)?") != std::string::npos) {
                    previous = question;
                    break;
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
            ASSERT_NE(screen.RowText(14).find("Save it (Y/n/a)?"), std::string::npos)
                << screen.Dump();
            EXPECT_EQ(screen.Text(2, 5, 10 + static_cast<int>(name.size())), "Filename: " + name)
                << screen.Dump();
            EXPECT_EQ(screen.Text(2, 3, 22),
                      std::string("Files to be scanned: ") + (name[0] == 'G' ? "2" : "1"));
            terminal.SendText("n");
        }
    }
    ASSERT_TRUE(terminal.WaitForText("Scan completed", 14)) << terminal.Capture().Dump();
    EXPECT_EQ(terminal.Capture().Text(2, 3, 22), "Files to be scanned: 0");
    terminal.SendKey("Enter");
    EXPECT_EQ(terminal.WaitForExit(), 0);
}

// Texts from a file reach the terminal as the screen's glyphs, never as control codes: a title
// made of the file's bytes and a file name that each hold ESC [ 2 J (clear the screen) and BEL.
TEST(TerminalTest, ControlBytesFromTheFileAreGlyphsOnTheScreen) {
    if (!TmuxTerminal::Available()) GTEST_SKIP() << "tmux is not installed";
    TempDir folder;
    const std::string name = "e\x1b[2J\a.dat";
    folder.write(name, Bytes()
                           .text("\x1b[2J\a")
                           .at(42)
                           .be16(10)  // a sample's words
                           .at(1080)
                           .text("M.K.")
                           .fill(1024, 0x11)
                           .fill(20, 0x22)
                           .str());
    TmuxTerminal terminal(folder.path(), ShellQuote(DELVARO_BINARY) + " " + ShellQuote(name));
    ASSERT_TRUE(terminal.Started());
    ASSERT_TRUE(terminal.WaitForText("Save it (Y/n/a)?", 14)) << terminal.Capture().Dump();
    const TerminalScreen screen = terminal.Capture();
    EXPECT_EQ(screen.Text(2, 11, 12), "Title: \u2190[2J\u2022") << screen.Dump();
    // A name's control characters have no glyph of the screen's own: they show as "?".
    EXPECT_EQ(screen.Text(2, 5, 20), "Filename: e?[2J?.dat");
    ExpectScreenText(screen, 2, 1, "Delvaro 2.1", 79);  // nothing cleared the screen
    terminal.SendKey("Escape");
    EXPECT_EQ(terminal.WaitForExit(), 0);
}

// The name field as a person types into it: UTF-8 letters and a blank, shown as typed and saved
// as typed; Home and End move in it; an arrow key is neither Enter nor Esc; Esc while typing
// gives that save up and the scan goes on; the end counts what the run did.
TEST(TerminalTest, TheNameFieldEditsAndEscCancelsOneSave) {
    if (!TmuxTerminal::Available()) GTEST_SKIP() << "tmux is not installed";
    TempDir folder;
    ASSERT_EQ(RunMakeDemo(folder.file("GAME.DAT"), folder.file("manifest")), 0);
    const std::vector<Embedded> modules = ReadManifest(folder.file("manifest"));
    ASSERT_EQ(modules.size(), 3u);
    const std::string game = ReadWholeFile(folder.file("GAME.DAT"));
    TmuxTerminal terminal(folder.path(), ShellQuote(DELVARO_BINARY) + " GAME.DAT");
    ASSERT_TRUE(terminal.Started());

    ASSERT_TRUE(terminal.WaitForText("Save it (Y/n/a)?", 14)) << terminal.Capture().Dump();
    terminal.SendText("y");
    ASSERT_TRUE(terminal.WaitForText("Enter filename: 1.MOD", 14)) << terminal.Capture().Dump();
    // Left is no Esc here, the note sign no Enter: both only edit.
    terminal.SendText("chanson déjà ♪");
    terminal.SendKey("Left");
    terminal.SendKey("Home");
    terminal.SendText("É-");
    terminal.SendKey("End");
    terminal.SendText(".mod");
    const std::string typed = "É-chanson déjà ♪.mod";
    ASSERT_TRUE(terminal.WaitForText("Enter filename: " + typed + "∙", 14))
        << terminal.Capture().Dump();
    terminal.SendKey("Enter");

    // The second find: Esc while its name is typed saves nothing, and the third is asked.
    ASSERT_TRUE(terminal.WaitForText("position " + std::to_string(modules[1].offset), 14))
        << terminal.Capture().Dump();
    terminal.SendText("y");
    ASSERT_TRUE(terminal.WaitForText("Enter filename: 2.MOD", 14)) << terminal.Capture().Dump();
    terminal.SendText("half");
    terminal.SendKey("Escape");
    ASSERT_TRUE(terminal.WaitForText("position " + std::to_string(modules[2].offset), 14))
        << terminal.Capture().Dump();
    terminal.SendText("n");

    const std::string done = "Scan completed: 3 finds, 1 file saved, " +
                             std::to_string(modules[0].length) + " bytes written";
    ASSERT_TRUE(terminal.WaitForText(done, 14)) << terminal.Capture().Dump();
    terminal.SendKey("Enter");
    EXPECT_EQ(terminal.WaitForExit(), 0);
    EXPECT_TRUE(ReadWholeFile(folder.file(typed)) ==
                game.substr(static_cast<size_t>(modules[0].offset),
                            static_cast<size_t>(modules[0].length)));
    EXPECT_FALSE(std::filesystem::exists(folder.file("half")));
    EXPECT_FALSE(std::filesystem::exists(folder.file("2.MOD")));
}

// A file of twelve digits of bytes: both counts whole, the words before the bar.
TEST(TerminalTest, ATwelveDigitSizeStaysClearOfTheBar) {
    if (!TmuxTerminal::Available()) GTEST_SKIP() << "tmux is not installed";
    TempDir folder;
    folder.write("HUGE.IMG", "");
    std::error_code error;
    std::filesystem::resize_file(folder.file("HUGE.IMG"), 123456789012, error);
    if (error) GTEST_SKIP() << "no sparse file of 115 GiB here: " << error.message();
    TmuxTerminal terminal(folder.path(), ShellQuote(DELVARO_BINARY) + " HUGE.IMG");
    ASSERT_TRUE(terminal.Started());
    ASSERT_TRUE(terminal.WaitForText(" of 123456789012 bytes", 7)) << terminal.Capture().Dump();
    const TerminalScreen screen = terminal.Capture();
    EXPECT_EQ(screen.Text(2, 7, 12), "Processing: ");
    EXPECT_EQ(screen.Text(39, 7, 9), "012 bytes");
    EXPECT_EQ(screen.Text(48, 7, 2), "  ");
    EXPECT_NE(screen.Text(50, 7, 25).find_first_of("▒█"), std::string::npos)
        << screen.Dump();
    terminal.SendKey("Escape");
    EXPECT_EQ(terminal.WaitForExit(), 0);
}

// The full screen names the true cause of a path it cannot scan, never "File not found" for
// something that is there.
TEST(TerminalTest, APathThatCannotBeScannedIsToldWhy) {
    if (!TmuxTerminal::Available()) GTEST_SKIP() << "tmux is not installed";
    TempDir folder;
    ASSERT_EQ(::mkfifo(folder.file("PIPE.DAT").c_str(), 0644), 0);
    std::filesystem::create_directory(folder.file("EMPTY"));
    folder.write("SECRET.DAT", "no one may read this");
    ::chmod(folder.file("SECRET.DAT").c_str(), 0);
    ::chmod(folder.path().c_str(), 0755);
    // Root reads every file: the permission case runs as nobody, where that can be done.
    const bool asNobody = ::geteuid() == 0 && std::system("command -v setpriv >/dev/null") == 0;
    struct Case {
        const char* path;
        const char* message;
        bool unprivileged = false;
    } cases[] = {
        {"PIPE.DAT", "PIPE.DAT is a FIFO (named pipe), not a file to scan; press a key"},
        {"/dev/null", "/dev/null is a character device, not a file to scan; press a key"},
        {"EMPTY", "No file to scan in EMPTY"},
        {"GONE.DAT", "File not found"},
        {"SECRET.DAT", "Cannot read SECRET.DAT: Permission denied; press a key", true},
    };
    for (const Case& c : cases) {
        if (c.unprivileged && !asNobody && ::geteuid() == 0) continue;
        const std::string drop =
            c.unprivileged && asNobody ? "setpriv --reuid=65534 --regid=65534 --clear-groups " : "";
        TmuxTerminal terminal(folder.path(), drop + ShellQuote(DELVARO_BINARY) + " " + c.path);
        ASSERT_TRUE(terminal.Started());
        EXPECT_TRUE(terminal.WaitForText(c.message, 14)) << terminal.Capture().Dump();
        terminal.SendKey("Enter");
        terminal.SendKey("Enter");
        EXPECT_EQ(terminal.WaitForExit(), 0) << c.path;
    }
}

}  // namespace
}  // namespace delvaro::test
