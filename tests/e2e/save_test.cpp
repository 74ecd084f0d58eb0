// The real program in a terminal, from a find's question to the saved file: one module answered
// with Y and the offered name, the overwrite question, and the demo file answered with A.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "support/demo_file.h"
#include "support/fixture_writer.h"
#include "support/tmux_terminal.h"

namespace delvaro::test {
namespace {

// The names come back as a set because a directory is listed in no fixed order. Comparing the
// whole set also catches a file left behind that no test names. Subfolders are listed but not
// entered.
std::set<std::string> FilesIn(const std::string& directory) {
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(directory)) {
        names.insert(entry.path().filename().string());
    }
    return names;
}

// Two patterns (the order table's highest entry is 1) and one sample of 100 words:
// 1084 + 2 x 1024 + 200 bytes.
std::string TwoPatternModule() {
    Bytes mod;
    // The sample's length stands at offset 42, after the 20 title bytes and the 22 of its name,
    // and counts 16-bit words: 100 means 200 bytes.
    mod.text("odd one out").at(20).at(42).be16(100);
    // At 950 come the song length of 2, the byte 127 and the order table, which plays patterns 0
    // and 1. The highest entry decides how many patterns are stored, so a larger one would make
    // the module longer than the data written below.
    mod.at(950).u8(2).u8(127).u8(0).u8(1).at(1080).text("M.K.");
    // The top bit is set in the pattern and sample bytes, so no ASCII signature can turn up inside
    // the module and cause a second find.
    for (int i = 0; i < 2048; ++i) mod.u8(static_cast<uint8_t>(0x80 | i % 61));
    for (int i = 0; i < 200; ++i) mod.u8(static_cast<uint8_t>(0x80 | (i * 7) % 128));
    return mod.str();
}

// The module 1237 bytes into DATA.BIN.
void WriteDataWithModule(const TempDir& folder, const std::string& mod) {
    // The 8 letters and 1229 fill bytes make up the 1237 bytes in front of the module.
    const std::string before = Bytes().text("SAVEGAME").fill(1229, 0x5A).str();
    // The 777 bytes behind the module matter to the save: a copy that ran on to the end of the
    // file instead of stopping at the module's own length would differ.
    folder.write("DATA.BIN", before + mod + Bytes().fill(777, 0xE1).str());
}

TEST(SaveEndToEndTest, YesAndTheOfferedNameSaveTheModuleAsItIs) {
    if (!TmuxTerminal::Available()) GTEST_SKIP() << "tmux is not installed";
    const std::string mod = TwoPatternModule();
    // 1084 + 2048 + 200 = 3332. A slip in the builder fails here, before it can look like a fault
    // of the program.
    ASSERT_EQ(mod.size(), 3332u);
    TempDir folder;
    WriteDataWithModule(folder, mod);
    TmuxTerminal terminal(folder.path(), ShellQuote(DELVARO_BINARY) + " DATA.BIN");
    ASSERT_TRUE(terminal.Started());

    const std::string question = "4 Channel MOD File found at position 1237. Save it (Y/n/a)?";
    ASSERT_TRUE(terminal.WaitForText(question, 14)) << terminal.Capture().Dump();
    const TerminalScreen asked = terminal.Capture();
    ExpectScreenText(asked, 2, 14, question, 121);
    ExpectScreenText(asked, 2, 11, "Title: odd one out", 113);

    terminal.SendText("Y");
    ASSERT_TRUE(terminal.WaitForText("Enter filename: 1.MOD", 14)) << terminal.Capture().Dump();
    terminal.SendKey("Enter");
    ASSERT_TRUE(terminal.WaitForText("Scan completed", 14)) << terminal.Capture().Dump();
    // The 47 cells start at column 2 of row 11, where the title stood while the question was
    // asked.
    EXPECT_EQ(terminal.Capture().Text(2, 11, 47), std::string(47, ' ')) << "the detail line is cleared";
    terminal.SendText("x");
    EXPECT_EQ(terminal.WaitForExit(), 0);

    // The exact set shows that the save left no working file beside its result.
    EXPECT_EQ(FilesIn(folder.path()), (std::set<std::string>{"DATA.BIN", "1.MOD"}));
    EXPECT_TRUE(ReadWholeFile(folder.file("1.MOD")) == mod) << "1.MOD differs from the module";
}

// Neither Esc nor an unrelated key may count as a yes, and neither may end the program or give the
// save up: each leads to the next number.
TEST(SaveEndToEndTest, EscAndOtherKeysAtTheOverwriteQuestionKeepTheFile) {
    if (!TmuxTerminal::Available()) GTEST_SKIP() << "tmux is not installed";
    const std::string mod = TwoPatternModule();
    TempDir folder;
    WriteDataWithModule(folder, mod);
    // The zero and 0xFF bytes at the end are part of the later comparison, since std::string
    // compares by length and does not stop at a zero.
    const std::string first = Bytes().text("first run's 1.MOD").u8(0).u8(0xFF).str();
    const std::string second = Bytes().text("the user's own 2.MOD").str();
    folder.write("1.MOD", first);
    folder.write("2.MOD", second);
    TmuxTerminal terminal(folder.path(), ShellQuote(DELVARO_BINARY) + " DATA.BIN");
    ASSERT_TRUE(terminal.Started());

    ASSERT_TRUE(terminal.WaitForText("Save it (Y/n/a)?", 14)) << terminal.Capture().Dump();
    terminal.SendText("y");
    const struct {
        const char* name;
        const char* key;  // a tmux key name
    } refusals[] = {{"1.MOD", "Escape"}, {"2.MOD", "x"}};
    // After a yes, names already taken are still offered. 1.MOD is refused with Esc, which brings
    // up 2.MOD; that is refused with x, which brings up 3.MOD. The order of the table must follow
    // the numbers.
    for (const auto& refusal : refusals) {
        ASSERT_TRUE(terminal.WaitForText(std::string("Enter filename: ") + refusal.name, 14))
            << terminal.Capture().Dump();
        terminal.SendKey("Enter");
        const std::string question =
            std::string("File already exists. Overwrite it [") + refusal.name + "] (Y/n)";
        ASSERT_TRUE(terminal.WaitForText(question, 14)) << terminal.Capture().Dump();
        ExpectScreenText(terminal.Capture(), 2, 14, question, 121);
        terminal.SendKey(refusal.key);
    }
    // Still running: the next number is offered.
    ASSERT_TRUE(terminal.WaitForText("Enter filename: 3.MOD", 14)) << terminal.Capture().Dump();
    // 3.MOD does not exist yet, so Enter saves at once, without an overwrite question.
    terminal.SendKey("Enter");
    ASSERT_TRUE(terminal.WaitForText("Scan completed", 14)) << terminal.Capture().Dump();
    terminal.SendKey("Enter");
    EXPECT_EQ(terminal.WaitForExit(), 0);

    EXPECT_EQ(FilesIn(folder.path()), (std::set<std::string>{"DATA.BIN", "1.MOD", "2.MOD", "3.MOD"}));
    EXPECT_TRUE(ReadWholeFile(folder.file("1.MOD")) == first) << "1.MOD was changed";
    EXPECT_TRUE(ReadWholeFile(folder.file("2.MOD")) == second) << "2.MOD was changed";
    EXPECT_TRUE(ReadWholeFile(folder.file("3.MOD")) == mod) << "3.MOD differs from the module";
}

// make_demo writes the demo file and lists where it put each module.
std::vector<Embedded> MakeDemo(const std::string& dataPath, const std::string& manifestPath) {
    // A failed run gives an empty list, which the caller's check of the size turns into a test
    // failure; gtest's ASSERT macros cannot be used in a function that returns a value.
    if (RunMakeDemo(dataPath, manifestPath) != 0) return {};
    return ReadManifest(manifestPath);
}

// A second run into the same folder: the names already there are passed over, never replaced.
TEST(SaveEndToEndTest, AllAtTheFirstQuestionSavesEveryDemoModuleUnderFreeNumbers) {
    if (!TmuxTerminal::Available()) GTEST_SKIP() << "tmux is not installed";
    TempDir folder, elsewhere;
    // The manifest goes to the second folder, so that the scanned folder holds just the data file,
    // the two earlier files and what the run saves.
    const std::vector<Embedded> modules = MakeDemo(folder.file("GAME.DAT"), elsewhere.file("list"));
    ASSERT_EQ(modules.size(), 3u);
    folder.write("1.MOD", "an earlier run's 1.MOD");
    folder.write("2.MOD", "an earlier run's 2.MOD");
    TmuxTerminal terminal(folder.path(), ShellQuote(DELVARO_BINARY) + " GAME.DAT");
    ASSERT_TRUE(terminal.Started());

    const std::string question = "4 Channel MOD File found at position " +
                                 std::to_string(modules[0].offset) + ". Save it (Y/n/a)?";
    ASSERT_TRUE(terminal.WaitForText(question, 14)) << terminal.Capture().Dump();
    // The title check below covers blanks at the end of the text, which this capture keeps.
    const TerminalScreen asked = terminal.CaptureWithTrailingBlanks();
    ExpectScreenText(asked, 2, 14, question, 121);
    // All 20 title bytes are shown; the zero bytes after the text as blanks.
    ExpectScreenText(asked, 2, 11, "Title: " + (modules[0].title + std::string(20, ' ')).substr(0, 20), 113);

    // One A answers for the finds still to come as well: no further question or name prompt is
    // handled before the scan ends.
    terminal.SendText("A");
    ASSERT_TRUE(terminal.WaitForText("Scan completed", 14)) << terminal.Capture().Dump();
    terminal.SendKey("Enter");
    EXPECT_EQ(terminal.WaitForExit(), 0);

    // Numbers 1 and 2 are taken, so the three modules get 3, 4 and 5. The count runs on across
    // extensions, which is why the STM file is 5.STM and not 1.STM.
    EXPECT_EQ(FilesIn(folder.path()),
              (std::set<std::string>{"GAME.DAT", "1.MOD", "2.MOD", "3.MOD", "4.MOD", "5.STM"}));
    EXPECT_EQ(ReadWholeFile(folder.file("1.MOD")), "an earlier run's 1.MOD");
    EXPECT_EQ(ReadWholeFile(folder.file("2.MOD")), "an earlier run's 2.MOD");
    // The expected bytes are cut from the data file itself at the offsets and lengths of the
    // manifest, so the names below must stand in the manifest's order.
    const std::string data = ReadWholeFile(folder.file("GAME.DAT"));
    const std::string names[] = {"3.MOD", "4.MOD", "5.STM"};
    for (size_t i = 0; i < 3; ++i) {
        const std::string embedded =
            data.substr(static_cast<size_t>(modules[i].offset), static_cast<size_t>(modules[i].length));
        // Dropping two characters leaves the extension without its dot, "3.MOD" giving "MOD"; this
        // holds only while the numbers have one digit.
        EXPECT_EQ(names[i].substr(2), modules[i].extension);
        EXPECT_TRUE(ReadWholeFile(folder.file(names[i])) == embedded) << names[i] << " differs";
    }
}

}  // namespace
}  // namespace delvaro::test
