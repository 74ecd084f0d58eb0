// The real program and the size of its terminal: the classic 80 x 24, terminals too small to start
// in, resizes while it runs, and the terminal found when standard output is a file.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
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

// The bytes of the file at the offset, as many as asked for (fewer where the file ends).
std::string BytesAt(const std::string& path, int64_t offset, size_t count) {
    std::ifstream file(path, std::ios::binary);
    file.seekg(offset);
    std::string bytes(count, '\0');
    file.read(bytes.data(), static_cast<std::streamsize>(count));
    bytes.resize(static_cast<size_t>(file.gcount()));
    return bytes;
}

// The bytes done that the save row shows; -1 where it shows no count.
int64_t SavedSoFar(const TerminalScreen& screen) {
    const std::string row = screen.RowText(9);
    if (row.rfind(" Processing:", 0) != 0) return -1;
    const char* digits = row.c_str() + 12;
    char* end = nullptr;
    const long long done = std::strtoll(digits, &end, 10);
    return end == digits ? -1 : done;
}

TEST(TerminalSizeTest, AResizeDuringASaveRepaintsTheWholeScreenAndTheSaveGoesOn) {
    if (!TmuxTerminal::Available()) GTEST_SKIP() << "tmux is not installed";
    TempDir folder;
    // A CMF header of no known version: the song walk is not tried, so the find runs to the end of
    // a file of holes, big enough that its copy is still going when the terminal has been resized
    // twice. Marks along the way show that every part of the copy lands where it belongs.
    constexpr int64_t size = int64_t{1} << 30;
    const std::string path = folder.write("BIG.DAT", Bytes().text("CTMF").le16(0).str());
    ASSERT_EQ(truncate(path.c_str(), size), 0);
    const std::vector<int64_t> marks = {4096, size / 3, size / 2 + 12345, size - 9};
    {
        std::fstream file(path, std::ios::binary | std::ios::in | std::ios::out);
        for (size_t k = 0; k < marks.size(); ++k) {
            file.seekp(marks[k]);
            file << "xy-mark-" << k;
        }
        ASSERT_TRUE(file.good());
    }
    TmuxTerminal terminal(folder.path(), ShellQuote(DELVARO_BINARY) + " BIG.DAT");
    ASSERT_TRUE(terminal.Started());

    ASSERT_TRUE(terminal.WaitForText("CMF File found at position 0. Save it (Y/n/a)?", 14))
        << terminal.Capture().Dump();
    terminal.SendText("Y");
    ASSERT_TRUE(terminal.WaitForText("Enter filename: 1.CMF", 14)) << terminal.Capture().Dump();
    terminal.SendKey("Enter");
    const std::string total = " bytes of " + std::to_string(size) + " bytes";
    ASSERT_TRUE(terminal.WaitForText(total, 9)) << terminal.Capture().Dump();
    const TerminalScreen saving = terminal.Capture();
    const int64_t doneBefore = SavedSoFar(saving);
    ASSERT_GT(doneBefore, 0) << saving.Dump();
    ASSERT_LT(doneBefore, size) << "the save ended before the resize";

    ShrinkAndRestore(terminal);
    // Every row but the save progress, which moves on as the copy goes.
    const TerminalScreen after = terminal.WaitForScreen(saving, 9);
    EXPECT_EQ(after.Differences(saving, 9), "") << after.Dump();
    ExpectScreenText(after, 2, 9, "Processing:", 121);
    ExpectScreenText(after, 79, 9, "%", 126);
    const int64_t doneAfter = SavedSoFar(after);
    EXPECT_GT(doneAfter, doneBefore) << "the copy goes on under the notice";
    EXPECT_LT(doneAfter, size) << "the screen came back only once the save was over";

    ASSERT_TRUE(terminal.WaitForText("Scan completed", 14, std::chrono::seconds(120)))
        << terminal.Capture().Dump();
    terminal.SendKey("Enter");
    EXPECT_EQ(terminal.WaitForExit(), 0);

    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder.path())) {
        names.insert(entry.path().filename().string());
    }
    EXPECT_EQ(names, (std::set<std::string>{"BIG.DAT", "1.CMF"})) << "no partial file is left";
    const std::string saved = folder.file("1.CMF");
    ASSERT_EQ(std::filesystem::file_size(saved), static_cast<uintmax_t>(size));
    EXPECT_EQ(BytesAt(saved, 0, 16), BytesAt(path, 0, 16));
    for (const int64_t mark : marks) {
        // From before the mark to past it: a copy shifted by a few bytes shows as well.
        EXPECT_EQ(BytesAt(saved, mark - 7, 32), BytesAt(path, mark - 7, 32)) << "at " << mark;
    }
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
