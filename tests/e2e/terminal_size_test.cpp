// The real program and the size of its terminal: the classic 80 x 24, terminals too small to start
// in, resizes while it runs, and the terminal found when standard output is a file.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "support/demo_file.h"
#include "support/fixture_writer.h"
#include "support/tmux_terminal.h"

namespace delvaro::test {
namespace {

const std::string TooSmallNotice = "make the terminal at least 80 x 24";

// make_demo's GAME.DAT in the folder; the modules it holds.
std::vector<Embedded> WriteDemo(const TempDir& folder) {
    TempDir elsewhere;
    if (RunMakeDemo(folder.file("GAME.DAT"), elsewhere.file("list")) != 0) return {};
    return ReadManifest(elsewhere.file("list"));
}

std::string DemoQuestion(const Embedded& module) {
    return "4 Channel MOD File found at position " + std::to_string(module.offset) +
           ". Save it (Y/n/a)?";
}

TEST(TerminalSizeTest, EightyByTwentyFourRunsTheDemoWithoutRow25) {
    if (!TmuxTerminal::Available()) GTEST_SKIP() << "tmux is not installed";
    TempDir folder;
    const std::vector<Embedded> modules = WriteDemo(folder);
    ASSERT_EQ(modules.size(), 3u);
    TmuxTerminal terminal(folder.path(), ShellQuote(DELVARO_BINARY) + " GAME.DAT", 80, 24);
    ASSERT_TRUE(terminal.Started());

    ASSERT_TRUE(terminal.WaitForText(DemoQuestion(modules[0]), 14)) << terminal.Capture().Dump();
    const TerminalScreen asked = terminal.CaptureWithTrailingBlanks();
    ExpectScreenText(asked, 1, 1, " Delvaro 2.1", 79);
    ExpectScreenText(asked, 2, 5, "Filename: GAME.DAT", 127);
    // Blank cells that the terminal only erased read as default colours, so the text alone.
    EXPECT_EQ(asked.RowText(24), std::string(80, ' '));
    EXPECT_EQ(asked.Dump().find("The easy way"), std::string::npos) << asked.Dump();

    terminal.SendText("a");
    ASSERT_TRUE(terminal.WaitForText("Scan completed", 14)) << terminal.Capture().Dump();
    terminal.SendKey("Enter");
    EXPECT_EQ(terminal.WaitForExit(), 0);
    for (const char* name : {"1.MOD", "2.MOD", "3.STM"}) {
        EXPECT_EQ(access(folder.file(name).c_str(), F_OK), 0) << name;
    }
}

TEST(TerminalSizeTest, ATerminalTooSmallOrWithoutColoursEndsWithOne) {
    if (!TmuxTerminal::Available()) GTEST_SKIP() << "tmux is not installed";
    TempDir folder;
    folder.write("DATA.BIN", "nothing");
    const struct {
        int columns, rows;
        std::string environment;
        std::string message;
    } cases[] = {
        {79, 30, "", "the terminal is 79 x 30; " + TooSmallNotice},
        {120, 23, "", "the terminal is 120 x 23; " + TooSmallNotice},
        {80, 25, "TERM=dumb ", "lacks colours or cursor movement"},
    };
    for (const auto& c : cases) {
        TmuxTerminal terminal(folder.path(),
                              c.environment + ShellQuote(DELVARO_BINARY) + " DATA.BIN", c.columns,
                              c.rows);
        ASSERT_TRUE(terminal.Started());
        EXPECT_EQ(terminal.WaitForExit(), 1) << c.message;
        EXPECT_TRUE(terminal.WaitForText(c.message)) << terminal.Capture().Dump();
    }
}

// Shrinks the terminal below the screen, checks the notice, and gives it its size back: the screen
// must come back whole.
void ShrinkAndRestore(TmuxTerminal& terminal) {
    terminal.Resize(60, 20);
    ASSERT_TRUE(terminal.WaitForText(TooSmallNotice, 1)) << terminal.Capture().Dump();
    EXPECT_EQ(terminal.Capture().RowText(2), std::string(80, ' ')) << "only the notice shows";
    terminal.Resize(80, 25);
}

TEST(TerminalSizeTest, AResizeAtAQuestionAndAtTheKeyWaitRepaintsTheWholeScreen) {
    if (!TmuxTerminal::Available()) GTEST_SKIP() << "tmux is not installed";
    TempDir folder;
    const std::vector<Embedded> modules = WriteDemo(folder);
    ASSERT_EQ(modules.size(), 3u);
    TmuxTerminal terminal(folder.path(), ShellQuote(DELVARO_BINARY) + " GAME.DAT");
    ASSERT_TRUE(terminal.Started());

    ASSERT_TRUE(terminal.WaitForText(DemoQuestion(modules[0]), 14)) << terminal.Capture().Dump();
    const TerminalScreen asked = terminal.Capture();
    ShrinkAndRestore(terminal);
    const TerminalScreen again = terminal.WaitForScreen(asked);
    EXPECT_EQ(again.Differences(asked), "") << again.Dump();
    // A key typed while the screen could not be seen is dropped, not taken for an answer.
    terminal.Resize(60, 20);
    ASSERT_TRUE(terminal.WaitForText(TooSmallNotice, 1));
    terminal.SendText("y");
    // Time for the key to arrive while the notice still shows.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    terminal.Resize(80, 25);
    const TerminalScreen unanswered = terminal.WaitForScreen(asked);
    EXPECT_EQ(unanswered.Differences(asked), "") << unanswered.Dump();

    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(terminal.WaitForText("Save it (Y/n/a)?", 14)) << terminal.Capture().Dump();
        terminal.SendText("n");
    }
    ASSERT_TRUE(terminal.WaitForText("Scan completed", 14)) << terminal.Capture().Dump();
    const TerminalScreen waiting = terminal.Capture();
    ShrinkAndRestore(terminal);
    const TerminalScreen back = terminal.WaitForScreen(waiting);
    EXPECT_EQ(back.Differences(waiting), "") << back.Dump();

    terminal.SendKey("Enter");
    EXPECT_EQ(terminal.WaitForExit(), 0);
    EXPECT_EQ(access(folder.file("1.MOD").c_str(), F_OK), -1) << "no find was saved";
}

TEST(TerminalSizeTest, AResizeDuringAScanRepaintsTheWholeScreen) {
    if (!TmuxTerminal::Available()) GTEST_SKIP() << "tmux is not installed";
    TempDir folder;
    // A file of holes, too big to be scanned before the test is done with it.
    const std::string path = folder.write("BIG.DAT", "");
    ASSERT_EQ(truncate(path.c_str(), int64_t{64} << 30), 0);
    TmuxTerminal terminal(folder.path(), ShellQuote(DELVARO_BINARY) + " BIG.DAT");
    ASSERT_TRUE(terminal.Started());

    ASSERT_TRUE(terminal.WaitForText("Filename: BIG.DAT", 5)) << terminal.Capture().Dump();
    const TerminalScreen before = terminal.Capture();
    ShrinkAndRestore(terminal);
    // Every row but the read progress, whose counts and bar move on as the scan goes.
    const TerminalScreen after = terminal.WaitForScreen(before, 7);
    EXPECT_EQ(after.Differences(before, 7), "") << after.Dump();
    ExpectScreenText(after, 2, 7, "Processing:", 121);
    ExpectScreenText(after, 79, 7, "%", 126);

    terminal.SendKey("Escape");
    EXPECT_EQ(terminal.WaitForExit(), 0);
}

TEST(TerminalSizeTest, WithStandardOutputInAFileTheScreenUsesTheTerminal) {
    if (!TmuxTerminal::Available()) GTEST_SKIP() << "tmux is not installed";
    TempDir folder;
    const std::vector<Embedded> modules = WriteDemo(folder);
    ASSERT_EQ(modules.size(), 3u);
    TmuxTerminal terminal(folder.path(), ShellQuote(DELVARO_BINARY) + " GAME.DAT > log.txt");
    ASSERT_TRUE(terminal.Started());

    ASSERT_TRUE(terminal.WaitForText(DemoQuestion(modules[0]), 14)) << terminal.Capture().Dump();
    ExpectScreenText(terminal.Capture(), 1, 1, " Delvaro 2.1", 79);
    terminal.SendKey("Escape");
    EXPECT_EQ(terminal.WaitForExit(), 0);
    EXPECT_EQ(ReadWholeFile(folder.file("log.txt")), "");
}

}  // namespace
}  // namespace delvaro::test
