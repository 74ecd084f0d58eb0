#include "scan/batch_run.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "extract/output_budget.h"
#include "platform/test_hooks.h"
#include "verify/verify.h"
#include "support/demo_file.h"
#include "support/fixture_writer.h"
#include "support/run_program.h"
#include "support/scan_harness.h"
#include "support/tmux_terminal.h"

namespace delvaro {
namespace {

using test::Bytes;
using test::CustomMode;
using test::ReadWholeFile;
using test::TempDir;
using Action = CommandLine::Action;

// A MOD module with one pattern and one sample of sampleWords words: 1084 + patterns × size +
// 2 × words bytes.
std::string ModModule(const std::string& title, const std::string& tag, uint32_t patternSize,
                      uint16_t sampleWords) {
    Bytes mod;
    mod.text(title).at(20);
    mod.at(42).be16(sampleWords).at(950).u8(1).at(1080).text(tag);  // a song of one order
    mod.fill(patternSize, 0x11).fill(2u * sampleWords, 0x22);
    return mod.str();
}

// An STM module without patterns and with one sample of 48 bytes: 1168 + 48.
std::string StmModule(const std::string& title) {
    Bytes stm;
    stm.text(title).at(20).text("!Scream!").u8(0x1A).u8(2).u8(2).at(33).u8(0);  // a module, 2.x
    stm.at(64).le16(48).at(1168).fill(48, 0x33);
    return stm.str();
}

// Filler that begins no signature.
std::string Filler(size_t count) { return std::string(count, '\x80'); }

struct Layout {
    std::string bytes;
    int64_t modAt, mod8At, stmAt;
    std::string mod, mod8, stm;
};

Layout GameData() {
    Layout l;
    l.mod = ModModule("first song", "M.K.", 1024, 100);
    l.mod8 = ModModule("eight voices", "8CHN", 2048, 7);
    l.stm = StmModule("scream song");
    l.bytes = Filler(1001);
    l.modAt = static_cast<int64_t>(l.bytes.size());
    l.bytes += l.mod + Filler(3333);
    l.stmAt = static_cast<int64_t>(l.bytes.size());
    l.bytes += l.stm + Filler(77);
    l.mod8At = static_cast<int64_t>(l.bytes.size());
    l.bytes += l.mod8 + Filler(5);
    return l;
}

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::stringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

ScanMode Extended() {
    ScanMode mode;
    mode.kind = ScanMode::Extended;
    return mode;
}

constexpr int64_t ToEnd = -1;
ScanMode Copy(int64_t begin, int64_t end) {
    ScanMode mode;
    mode.kind = ScanMode::PartialCopy;
    mode.copyBegin = begin;
    mode.copyToEnd = end == ToEnd;
    if (end != ToEnd) mode.copyEnd = end;
    return mode;
}

TEST(CommandLineTest, OptionParsing) {
    // The paths, then the mode they are scanned in.
    struct Case {
        std::vector<std::string> arguments;
        Action action;
        std::vector<std::string> paths;
        ScanMode mode = {};
    } cases[] = {
        {{}, Action::Interactive, {}},
        {{"GAME.DAT"}, Action::Interactive, {"GAME.DAT"}},
        // The full screen looks at no word after the mode words.
        {{"*", "X", "y", "extra"}, Action::Interactive, {"*"}, Extended()},
        {{"*", "x"}, Action::Interactive, {"*"}, Extended()},
        {{"-r", "*.DAT"}, Action::Interactive, {"*.DAT"}},
        {{"--", "-l"}, Action::Interactive, {"-l"}},
        {{"-x", "GAME.DAT"}, Action::Interactive, {"GAME.DAT"}, Extended()},
        // The flags mean in the full screen what they mean in a batch run.
        {{"-x", "a", "b"}, Action::Interactive, {"a", "b"}, Extended()},
        {{"-t", "mod,s3m", "a", "b"}, Action::Interactive, {"a", "b"}},
        {{"--custom", "RIFF:0", "a", "b"}, Action::Interactive, {"a", "b"}, CustomMode("RIFF", 0)},
        {{"--copy", "$10:END", "a"}, Action::Interactive, {"a"}, Copy(16, ToEnd)},
        {{"--min-confidence", "high", "GAME.DAT"}, Action::Interactive, {"GAME.DAT"}},
        {{"G.DAT", "!RIFF"}, Action::Interactive, {"G.DAT"}, CustomMode("RIFF", 0)},
        {{"G.DAT", "#$10", "end"}, Action::Interactive, {"G.DAT"}, Copy(16, ToEnd)},
        {{"--list", "GAME.DAT"}, Action::List, {"GAME.DAT"}},
        {{"-l", "--json", "*", "X"}, Action::List, {"*"}, Extended()},
        {{"-y", "-o", "out", "GAME.DAT", "!ABC", "12"}, Action::Save, {"GAME.DAT"}, CustomMode("ABC", 12)},
        {{"-l", "G.DAT", "!ABC", "$2c"}, Action::List, {"G.DAT"}, CustomMode("ABC", 44)},
        {{"-l", "G.DAT", "#$100", "$2FF"}, Action::List, {"G.DAT"}, Copy(256, 767)},
        {{"-l", "G.DAT", "#100", "100"}, Action::List, {"G.DAT"}, Copy(100, 100)},
        {{"-l", "G.DAT", "#0", "9223372036854775807"}, Action::List, {"G.DAT"},
         Copy(0, INT64_MAX)},
        {{"--yes", "--output=out", "--types=mod", "--", "--list"}, Action::Save, {"--list"}},
        // Several paths, options anywhere, combined short options and attached values.
        {{"-l", "A.DAT", "B.DAT", "C.DAT"}, Action::List, {"A.DAT", "B.DAT", "C.DAT"}},
        {{"A.DAT", "-lr", "B.DAT"}, Action::List, {"A.DAT", "B.DAT"}},
        {{"-yt", "mod,xm", "A.DAT", "-oout"}, Action::Save, {"A.DAT"}},
        {{"A.DAT", "--yes", "--", "-x", "./-"}, Action::Save, {"A.DAT", "-x", "./-"}},
        {{"-lx", "A.DAT", "B.DAT"}, Action::List, {"A.DAT", "B.DAT"}, Extended()},
        {{"-l", "--custom", "SCRM:$2c", "A", "B"}, Action::List, {"A", "B"}, CustomMode("SCRM", 44)},
        {{"-l", "--custom=C:\\x", "A"}, Action::List, {"A"}, CustomMode("C:\\x", 0)},
        {{"-y", "--copy=$10:end", "A"}, Action::Save, {"A"}, Copy(16, ToEnd)},
        {{"-y", "--copy=1:$10", "A"}, Action::Save, {"A"}, Copy(1, 16)},
        {{"-l", "--offset", "0x10", "--length=100", "--hex", "A"}, Action::List, {"A"}},
        {{"-y", "--max-size", "mod=4M", "--max-size", "1G", "--log", "a.log", "A"}, Action::Save,
         {"A"}},
        {{"-l", "--types"}, Action::ListTypes, {}},
        {{"--list-types"}, Action::ListTypes, {}},
        // Usage errors. The mode words follow the flags' rules in both modes: a text of 1 to
        // 255 characters, numbers below 2^63, an end no smaller than the begin.
        {{"-l", "G.DAT", "!ABC", "-5"}, Action::UsageError, {}},
        {{"-l", "G.DAT", "!", "0"}, Action::UsageError, {}},
        {{"G.DAT", "!"}, Action::UsageError, {}},
        {{"G.DAT", "!" + std::string(256, 't')}, Action::UsageError, {}},
        {{"-l", "G.DAT", "#abc", "END"}, Action::UsageError, {}},
        {{"G.DAT", "#abc", "END"}, Action::UsageError, {}},
        {{"G.DAT", "#500", "100"}, Action::UsageError, {}},
        {{"-l", "G.DAT", "#500", "100"}, Action::UsageError, {}},
        {{"-l", "--copy", "500:100", "G.DAT"}, Action::UsageError, {}},
        {{"-l", "--copy", "0:18446744073709551617", "G.DAT"}, Action::UsageError, {}},
        {{"G.DAT", "#0", "9223372036854775808"}, Action::UsageError, {}},
        {{"G.DAT", "#100", "EXIT"}, Action::UsageError, {}},
        {{"G.DAT", "#/", "END"}, Action::UsageError, {}},
        {{"G.DAT", "!AB", "/"}, Action::UsageError, {}},
        {{"G.DAT", "!AB", "$1G"}, Action::UsageError, {}},
        {{"-l", "GAME.DAT", "-y"}, Action::UsageError, {}},
        {{"-l", "a", "X", "b"}, Action::UsageError, {}},  // X takes one mask; -x takes many
        {{"-l", "a", "!T", "1", "b"}, Action::UsageError, {}},
        {{"-l", "-x", "a", "X"}, Action::UsageError, {}},
        {{"-l", "-x", "--copy", "1:2", "a"}, Action::UsageError, {}},
        {{"--copy", "1:2", "a", "b"}, Action::UsageError, {}},  // the copy takes one file
        {{"-t", "zzz", "a"}, Action::UsageError, {}},
        {{"-l", "-"}, Action::UsageError, {}},
        {{"-l", "a", ""}, Action::UsageError, {}},  // an empty word is looked at before use
        {{"-l", "", "a"}, Action::UsageError, {}},
        {{"-l", "--", "-"}, Action::UsageError, {}},
        {{"-l"}, Action::UsageError, {}},
        {{"-l", "-o"}, Action::UsageError, {}},
        {{"-l", "-t"}, Action::UsageError, {}},
        {{"-l", "-t", ",", "a"}, Action::UsageError, {}},
        {{"-l", "--list=yes", "a"}, Action::UsageError, {}},
        {{"-l", "--copy", "12", "a"}, Action::UsageError, {}},
        {{"-l", "--custom", ":5", "a"}, Action::UsageError, {}},
        {{"-y", "--names", "title", "a"}, Action::UsageError, {}},
        {{"--json", "a"}, Action::UsageError, {}},
        {{"--offset", "5", "a"}, Action::UsageError, {}},  // the window is for batch runs
        {{"-l", "--offset", "-5", "a"}, Action::UsageError, {}},
        {{"-l", "--offset", "0x", "a"}, Action::UsageError, {}},
        {{"-l", "--length", "12k", "a"}, Action::UsageError, {}},
        {{"-l", "--offset", "9223372036854775808", "a"}, Action::UsageError, {}},
        {{"-l", "--offset", "1", "--copy", "0:END", "a"}, Action::UsageError, {}},
        {{"-l", "--hex=1", "a"}, Action::UsageError, {}},
        {{"-l", "--max-size", "zzz=1M", "a"}, Action::UsageError, {}},
        {{"-l", "--max-size", "mod=", "a"}, Action::UsageError, {}},
        {{"-l", "--max-size", "big", "a"}, Action::UsageError, {}},
        {{"-l", "--log", "", "a"}, Action::UsageError, {}},
        {{"-o", "out", "a"}, Action::UsageError, {}},
        {{"--frobnicate", "a"}, Action::UsageError, {}},
        {{"-lq", "a"}, Action::UsageError, {}},
        {{"-l", "--help", "a"}, Action::Help, {}},
        {{"--version"}, Action::Version, {}},
    };
    for (const Case& c : cases) {
        const CommandLine command = ParseCommandLine(c.arguments);
        std::string shown;
        for (const std::string& a : c.arguments) shown += a + " ";
        EXPECT_EQ(command.action, c.action) << shown << command.error;
        if (c.action == Action::UsageError) {
            EXPECT_FALSE(command.error.empty()) << shown;
        } else if (c.action == Action::Interactive || c.action == Action::List ||
                   c.action == Action::Save) {
            EXPECT_EQ(command.paths, c.paths) << shown;
            EXPECT_TRUE(command.mode == c.mode) << shown;
        }
    }

    const CommandLine window = ParseCommandLine(
        {"-l", "--offset", "0x1F", "--length", "100", "--hex", "--max-size", "mod=4K", "a"});
    EXPECT_EQ(window.filter.windowStart, 31);
    EXPECT_EQ(window.filter.windowLength, 100);
    EXPECT_TRUE(window.hexOffsets);
    EXPECT_EQ(window.choices.maxSizeByType,
              (std::vector<std::pair<std::string, int64_t>>{{"mod", 4096}}));
    EXPECT_FALSE(window.choices.maxSize);

    const CommandLine types = ParseCommandLine({"-l", "-t", "mod, .S3M,xm", "a"});
    EXPECT_EQ(types.filter.types, (std::vector<std::string>{"mod", "S3M", "xm"}));
    EXPECT_FALSE(types.filter.excludeTypes);
    const CommandLine excluded =
        ParseCommandLine({"a", "-yrx", "--output", "x", "-t-bmp,pcx", "--names=offset"});
    EXPECT_EQ(excluded.filter.types, (std::vector<std::string>{"bmp", "pcx"}));
    EXPECT_TRUE(excluded.filter.excludeTypes);
    EXPECT_TRUE(excluded.recursive);
    EXPECT_TRUE(excluded.choices.save);
    EXPECT_TRUE(excluded.choices.offsetNames);
    EXPECT_EQ(excluded.choices.outputDirectory, "x");

    // An unknown type names itself and every known one.
    const CommandLine unknown = ParseCommandLine({"-l", "-t", "mod,zzz,wav", "a"});
    EXPECT_EQ(unknown.action, Action::UsageError);
    EXPECT_EQ(unknown.error.find("zzz"), unknown.error.rfind("zzz")) << unknown.error;
    for (const char* known : {"zzz", "MOD, STM", "669", "IT", "PNG", "OGG", "FLI", "TMP", "$$$"}) {
        EXPECT_NE(unknown.error.find(known), std::string::npos) << known << "\n" << unknown.error;
    }
    EXPECT_EQ(unknown.error.find("wav"), std::string::npos) << unknown.error;
}

// The messages of the mode and the numbers, the same from the words and from the flags.
TEST(CommandLineTest, WrongModesAndNumbersSayWhatIsWrong) {
    const std::string noNumber = "(decimal, or hexadecimal after $, below 2^63)";
    struct Case {
        std::vector<std::string> arguments;
        std::string error;
    } cases[] = {
        {{"-l", "G.DAT", "!ABC", "-5"}, "the custom search's offset -5 is no number " + noNumber},
        {{"G.DAT", "!", "0"}, "the custom search needs a text of 1 to 255 characters after the !"},
        {{"G.DAT", "#abc", "END"}, "the partial copy's begin abc is no number " + noNumber},
        {{"-l", "G.DAT", "#5"},
         "the partial copy's end is missing: give a number " + noNumber + " or END"},
        {{"G.DAT", "#$200", "$1f"}, "the partial copy's end $1f lies before its begin"},
        {{"-l", "--copy", "$200:$1f", "G.DAT"}, "the partial copy's end $1F lies before its begin"},
        {{"--copy", "500:100", "G.DAT"}, "the partial copy's end 100 lies before its begin"},
        {{"-l", "--copy", "12", "a"},
         "--copy needs BEGIN:END, numbers (hexadecimal after $) or END for the end"},
        {{"-l", "--custom", ":5", "a"},
         "--custom needs a text of 1 to 255 characters, then :OFFSET if wanted"},
        {{"-l", "--offset", "0x", "a"}, "--offset takes a number of bytes, decimal or hexadecimal after 0x"},
        {{"-l", "--length", "+5", "a"}, "--length takes a number of bytes, decimal or hexadecimal after 0x"},
        {{"-l", "-j", "0", "a"}, "-j takes the number of files to scan at once, 1 to 1024"},
        {{"-l", "-j", "00002", "a"}, "-j takes the number of files to scan at once, 1 to 1024"},
        {{"-l", "--jobs=1025", "a"}, "--jobs takes the number of files to scan at once, 1 to 1024"},
        {{"-y", "--max-output", "5Q", "a"}, "--max-output takes a number of bytes, such as 500M or 2G"},
        {{"-l", "--min-confidence", "sure", "a"}, "--min-confidence takes high, medium or low"},
    };
    for (const Case& c : cases) {
        const CommandLine command = ParseCommandLine(c.arguments);
        EXPECT_EQ(command.action, Action::UsageError) << c.error;
        EXPECT_EQ(command.error, c.error);
    }
    EXPECT_EQ(ParseCommandLine({"-l", "-j", "0002", "a"}).jobs, 2);
    EXPECT_EQ(ParseCommandLine({"-l", "--jobs", "1024", "a"}).jobs, 1024);
}

// A run without a screen leaves out the finds below medium unless told otherwise; the full
// screen asks about every find unless told otherwise.
TEST(CommandLineTest, TheLeastConfidence) {
    struct Case {
        std::vector<std::string> arguments;
        Confidence batch, interactive;
    } cases[] = {
        {{"-l", "a"}, Confidence::Medium, Confidence::Low},
        {{"a"}, Confidence::Medium, Confidence::Low},
        {{"-l", "--all", "a"}, Confidence::Low, Confidence::Low},
        {{"-y", "--min-confidence", "HIGH", "a"}, Confidence::High, Confidence::Low},
        {{"--min-confidence=medium", "a"}, Confidence::Medium, Confidence::Medium},
        {{"a", "--min-confidence", "high"}, Confidence::Medium, Confidence::High},
    };
    for (const Case& c : cases) {
        const CommandLine command = ParseCommandLine(c.arguments);
        ASSERT_NE(command.action, Action::UsageError) << command.error;
        EXPECT_EQ(command.filter.minConfidence,
                  command.action == Action::Interactive ? c.interactive : c.batch)
            << c.arguments.size();
    }
    for (const char* wrong : {"sure", "", "hi"}) {
        EXPECT_EQ(ParseCommandLine({"-l", "--min-confidence", wrong, "a"}).action,
                  Action::UsageError)
            << wrong;
    }
}

// The console leaves out and counts the finds below the least confidence, lists and saves the rest.
TEST(BatchConsoleTest, FindsBelowTheLeastConfidenceAreCountedNotListed) {
    TempDir dir;
    const std::string path = dir.write("GAME.DAT", std::string(1000, 'x'));
    const ScannedFile file{path, 0, 1000};
    Find high(10, 100, FormatId::Mod);
    Find medium(20, 100, FormatId::Mod);
    medium.Doubt(Confidence::Medium, "sample volumes above 64");
    Find low(30, 100, FormatId::Mod);
    low.Doubt(Confidence::Low, "walk fell back to the rest of the file");
    EXPECT_EQ(Find(low).Doubt(Confidence::Medium, "later").reason, low.reason);  // never rises
    for (const Confidence least : {Confidence::Low, Confidence::Medium, Confidence::High}) {
        FindFilter filter;
        filter.minConfidence = least;
        std::vector<FindFacts> listed;
        BatchConsole console({}, filter, [&](const FindFacts& f) { listed.push_back(f); });
        for (const Find* find : {&high, &medium, &low}) console.Offer(*find, find->start, file);
        const size_t kept = least == Confidence::Low ? 3 : least == Confidence::Medium ? 2 : 1;
        ASSERT_EQ(listed.size(), kept);
        EXPECT_EQ(console.LeftOut(), static_cast<int64_t>(3 - kept));
        EXPECT_EQ(console.Finds(), static_cast<int64_t>(kept));
        EXPECT_EQ(listed[0].confidence, Confidence::High);
        if (kept > 1) {
            EXPECT_EQ(listed[1].reason, "sample volumes above 64");
            EXPECT_NE(FindJson(listed[1]).find("\"confidence\": \"medium\", \"reason\": \"sample "
                                               "volumes above 64\""),
                      std::string::npos)
                << FindJson(listed[1]);
            EXPECT_NE(FindText(listed[1]).find("  medium  MOD "), std::string::npos);
            EXPECT_NE(FindText(listed[1]).find("(sample volumes above 64)"), std::string::npos);
        }
    }
}

// A word after the mask that names a file is a path, even where it begins as a mode word does.
TEST(CommandLineTest, ExistingFileAfterTheMaskIsAPath) {
    TempDir dir;
    dir.write("XMAS.DAT", "x");
    const test::ChangeDir inside(dir.path());
    const CommandLine command = ParseCommandLine({"-l", "A.DAT", "XMAS.DAT"});
    EXPECT_EQ(command.paths, (std::vector<std::string>{"A.DAT", "XMAS.DAT"})) << command.error;
    EXPECT_TRUE(command.mode == ScanMode{});
    EXPECT_TRUE(ParseCommandLine({"-l", "A.DAT", "Xtra"}).mode == Extended());
}

class BatchRunTest : public ::testing::Test {
protected:
    // Runs the batch line in the fixture folder; keeps what it wrote.
    int Run(const std::vector<std::string>& arguments, bool showProgress = false) {
        const CommandLine command = ParseCommandLine(arguments);
        EXPECT_TRUE(command.action == Action::List || command.action == Action::Save)
            << command.error;
        const test::ChangeDir inside(dir.path());
        std::ostringstream o, e;
        const int code = RunBatch(command, o, e, showProgress);
        out = o.str();
        err = e.str();
        return code;
    }

    TempDir dir;
    std::string out, err;
};

TEST_F(BatchRunTest, ListJsonGivesEveryFindFieldByFieldAndWritesNothing) {
    const Layout game = GameData();
    dir.write("GAME.DAT", game.bytes);
    ASSERT_EQ(Run({"--list", "--json", "GAME.DAT"}), 0) << err;

    const std::vector<std::string> lines = Lines(out);
    ASSERT_EQ(lines.size(), 3u) << out;
    struct Expected {
        int64_t offset;
        size_t length;
        const char* format;
        const char* ext;
        const char* detail;
    } expected[] = {
        {game.modAt, game.mod.size(), "4 Channel MOD File", "MOD", "Title: first song"},
        {game.stmAt, game.stm.size(), "ScreamTracker 2.x", "STM", "Title: scream song"},
        {game.mod8At, game.mod8.size(), "8 Channel MOD File", "MOD", "Title: eight voices"},
    };
    for (size_t i = 0; i < lines.size(); ++i) {
        const nlohmann::json find = nlohmann::json::parse(lines[i]);
        EXPECT_EQ(find.at("file"), "GAME.DAT");
        EXPECT_EQ(find.at("offset"), expected[i].offset);
        EXPECT_EQ(find.at("length"), expected[i].length);
        EXPECT_EQ(find.at("format"), expected[i].format);
        EXPECT_EQ(find.at("ext"), expected[i].ext);
        EXPECT_EQ(find.at("detail"), expected[i].detail);
        EXPECT_EQ(find.at("confidence"), "high");
        EXPECT_EQ(find.at("reason"), "");
        EXPECT_FALSE(find.contains("saved"));
        EXPECT_EQ(find.size(), 8u) << lines[i];
    }
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);
    // What a --yes run would write, as the summary tells it.
    const size_t saves = game.mod.size() + game.stm.size() + game.mod8.size();
    EXPECT_NE(err.find("1 file scanned, " + std::to_string(game.bytes.size()) +
                       " bytes read, 3 finds, 0 files saved, --yes would write " +
                       std::to_string(saves) + " bytes, "),
              std::string::npos)
        << err;
    ASSERT_EQ(Run({"--yes", "-o", "out", "GAME.DAT"}), 0) << err;
    EXPECT_NE(err.find(", 3 files saved, " + std::to_string(saves) + " bytes written, "),
              std::string::npos)
        << err;

    // The text form carries the same facts on one aligned line each.
    ASSERT_EQ(Run({"--list", "GAME.DAT"}), 0);
    const std::vector<std::string> text = Lines(out);
    ASSERT_EQ(text.size(), 3u);
    EXPECT_EQ(text[0], std::string(8, ' ') + "1001        2308  high    MOD   4 Channel MOD File      "
                                             "GAME.DAT  Title: first song");
    EXPECT_EQ(text[1].find("ScreamTracker 2.x"), text[0].find("4 Channel MOD File"));
}

// Overlapping finds that each run to the end of the file cannot fill a disk: a run stops saving
// before it passes 4 x the bytes it scanned (or --max-output), says so and exits 1.
TEST_F(BatchRunTest, SavingStopsAtTheOutputLimit) {
    std::string dense;
    for (int i = 0; i < 16384; ++i) dense += "UN05";  // 16,384 UniMOD finds, each to the end
    dir.write("DENSE.DAT", dense);
    // Such finds are low; --all saves them.
    ASSERT_EQ(Run({"--yes", "--all", "--json", "-o", "out", "DENSE.DAT"}), 1) << err;
    uintmax_t written = 0;
    for (const auto& entry : std::filesystem::directory_iterator(dir.file("out"))) {
        written += entry.file_size();
    }
    EXPECT_LE(written, 4u * dense.size());
    EXPECT_GT(written, 3u * dense.size());
    // The finds not saved are told with their bytes, and the limit that would save them all.
    uintmax_t every = 0;
    for (size_t at = 0; at < dense.size(); at += 4) every += dense.size() - at;
    EXPECT_NE(err.find(" finds (" + std::to_string(every - written) +
                       " bytes) not saved: the output limit of " +
                       std::to_string(4 * dense.size()) + " bytes (--max-output) was reached"),
              std::string::npos)
        << err;
    EXPECT_NE(err.find("; --max-output " + std::to_string(every) + " would save them all\n"),
              std::string::npos)
        << err;
    EXPECT_EQ(Lines(out).size(), 16384u);  // every find is still listed

    const Layout game = GameData();
    dir.write("GAME.DAT", game.bytes);
    ASSERT_EQ(Run({"--yes", "--json", "-o", "few", "--max-output", "3K", "GAME.DAT"}), 1) << err;
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.file("few")), {}), 1);
    const std::vector<std::string> lines = Lines(out);
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(nlohmann::json::parse(lines[0]).value("saved", ""), "few/1.MOD");
    EXPECT_NE(nlohmann::json::parse(lines[1]).value("error", "").find("output limit of 3072"),
              std::string::npos)
        << lines[1];
}

// A low find that takes most of the room: the high find behind it that no longer fits is refused,
// and so is a medium one that would fit, since the room left is kept for the high one after it.
TEST_F(BatchRunTest, OnceTheOutputLimitIsReachedItsRoomGoesToHighFinds) {
    const std::string big = ModModule("does not fit", "M.K.", 1024, 600);   // high, 3284 bytes
    // A sample with a volume but no data: medium.
    std::string medium = ModModule("no samples", "M.K.", 1024, 0);          // 2108 bytes
    medium[45] = 64;
    const std::string small = StmModule("fits");                            // high, 1216
    const std::string bytes = Filler(100) + "UN05" + Filler(96) + big + Filler(100) + medium +
                              Filler(100) + small + Filler(100);
    dir.write("MIXED.DAT", bytes);
    const int64_t rest = static_cast<int64_t>(bytes.size()) - 100;  // the UniMOD find, low
    const int64_t limit = rest + 2200;
    const std::string limitText = std::to_string(limit);
    struct Expected {
        const char* format;
        const char* confidence;
        bool saved;
    } expected[] = {
        {"UniMOD File", "low", true},
        {"4 Channel MOD File", "high", false},
        {"4 Channel MOD File", "medium", false},
        {"ScreamTracker 2.x", "high", true},
    };
    ASSERT_EQ(Run({"--yes", "--all", "--json", "-o", "out", "--max-output", limitText,
                   "MIXED.DAT"}),
              1)
        << err;
    const std::vector<std::string> lines = Lines(out);
    ASSERT_EQ(lines.size(), std::size(expected)) << out;
    for (size_t i = 0; i < lines.size(); ++i) {
        const nlohmann::json find = nlohmann::json::parse(lines[i]);
        EXPECT_EQ(find.at("format"), expected[i].format) << lines[i];
        EXPECT_EQ(find.at("confidence"), expected[i].confidence) << lines[i];
        EXPECT_EQ(find.contains("saved"), expected[i].saved) << lines[i];
        EXPECT_EQ(find.contains("error"), !expected[i].saved) << lines[i];
    }
    EXPECT_NE(nlohmann::json::parse(lines[2]).value("error", "").find("kept for high finds"),
              std::string::npos)
        << lines[2];
    const std::string refused = std::to_string(big.size() + medium.size());
    const std::string written = std::to_string(rest + static_cast<int64_t>(small.size()));
    const std::string all = std::to_string(rest + static_cast<int64_t>(small.size() + big.size() +
                                                                       medium.size()));
    EXPECT_NE(err.find("delvar: 2 finds (" + refused + " bytes) not saved: the output limit of " +
                       limitText + " bytes (--max-output) was reached, after which only high "
                       "finds that fit were saved; --max-output " + all +
                       " would save them all\n"
                       "delvar: 1 find of high confidence among them found the room taken by "
                       "lower-rated finds saved before; --min-confidence high leaves those out\n"),
              std::string::npos)
        << err;
    EXPECT_NE(err.find("2 files saved (2 not saved), " + written + " bytes written"),
              std::string::npos)
        << err;

    // A listing tells what the same --yes run would write and leave out.
    ASSERT_EQ(Run({"--list", "--all", "--max-output", limitText, "MIXED.DAT"}), 0) << err;
    EXPECT_NE(err.find("delvar: with --yes, 2 finds (" + refused + " bytes) would not be saved"),
              std::string::npos)
        << err;
    EXPECT_NE(err.find("0 files saved, --yes would write " + written + " bytes"),
              std::string::npos)
        << err;
}

// A sound that the output limit refuses hides nothing: the picture in its data, which fits, is
// saved, and a listing under the same limit lists it as such a run would save it.
TEST_F(BatchRunTest, AFindInsideAHostNotSavedIsSaved) {
    const std::string png = ReadWholeFile(
        (std::filesystem::path(__FILE__).parent_path().parent_path() /
         "detect/media/fixtures/picture.png")
            .string());
    ASSERT_FALSE(png.empty());
    const std::string data = Filler(40) + png;
    Bytes wave;  // PCM, mono, 8 bits
    wave.text("RIFF").le32(static_cast<uint32_t>(36 + data.size())).text("WAVEfmt ").le32(16);
    wave.le16(1).le16(1).le32(8000).le32(8000).le16(1).le16(8);
    wave.text("data").le32(static_cast<uint32_t>(data.size())).text(data);
    dir.write("GAME.DAT", Filler(100) + wave.str() + Filler(100));
    const std::string limit = std::to_string(png.size() + 10);

    ASSERT_EQ(Run({"--yes", "--json", "-o", "out", "--max-output", limit, "GAME.DAT"}), 1) << err;
    const std::vector<std::string> lines = Lines(out);
    ASSERT_EQ(lines.size(), 2u) << out;
    EXPECT_NE(nlohmann::json::parse(lines[0]).value("error", "").find("output limit"),
              std::string::npos)
        << lines[0];
    const nlohmann::json picture = nlohmann::json::parse(lines[1]);
    EXPECT_EQ(picture.at("ext"), "PNG") << lines[1];
    EXPECT_FALSE(picture.contains("inside")) << lines[1];
    EXPECT_EQ(ReadWholeFile(dir.file(picture.value("saved", ""))), png) << lines[1];

    ASSERT_EQ(Run({"--list", "--json", "--max-output", limit, "GAME.DAT"}), 0) << err;
    EXPECT_EQ(Lines(out).size(), 2u) << out;
    // Saved, the sound hides its part.
    ASSERT_EQ(Run({"--yes", "--json", "-o", "all", "GAME.DAT"}), 0) << err;
    EXPECT_EQ(Lines(out).size(), 1u) << out;
}

// --verify hands each find's bytes to its format's decoder: the game's modules are read, with
// their length in seconds; a custom find has no decoder.
TEST_F(BatchRunTest, VerifyReportsWhatTheDecodersRead) {
    if (!VerifyAvailable()) {
        EXPECT_EQ(ParseCommandLine({"--list", "--verify", "A.DAT"}).action, Action::UsageError);
        GTEST_SKIP() << "this build has no decoders";
    }
    if (!VerifyCovers(FormatId::Mod)) GTEST_SKIP() << "this build has no module decoder";
    // The demo file: real modules, as their trackers write them.
    ASSERT_EQ(test::RunMakeDemo(dir.file("GAME.DAT"), dir.file("manifest")), 0);
    ASSERT_EQ(Run({"--list", "--json", "--verify", "GAME.DAT"}), 0) << err;
    const std::vector<std::string> lines = Lines(out);
    ASSERT_EQ(lines.size(), test::ReadManifest(dir.file("manifest")).size());
    for (const std::string& line : lines) {
        const nlohmann::json find = nlohmann::json::parse(line);
        EXPECT_EQ(find.at("verified"), true) << line;
        EXPECT_GT(find.value("duration", 0.0), 0.0) << line;
    }
    ASSERT_EQ(Run({"--list", "--json", "--verify", "--custom", "M.K.", "GAME.DAT"}), 0) << err;
    int customs = 0;
    for (const std::string& line : Lines(out)) {
        const nlohmann::json find = nlohmann::json::parse(line);
        if (find.at("ext") != "TMP") continue;
        ++customs;
        EXPECT_TRUE(find.at("verified").is_null()) << line;
    }
    EXPECT_GT(customs, 0) << out;
    // Without --verify the lines are as they always were.
    ASSERT_EQ(Run({"--list", "--json", "GAME.DAT"}), 0);
    EXPECT_FALSE(nlohmann::json::parse(Lines(out).front()).contains("verified"));
}

// The decoder's no makes a find low, so that the default confidence leaves it out and counts it;
// a yes leaves the rating, and says whether the decoder is one that refuses noise. Our own MIDI
// walk is in every build that verifies; a MOD needs libopenmpt.
TEST_F(BatchRunTest, VerifyMakesAFindItsDecoderRejectsLow) {
    if (!VerifyCovers(FormatId::Midi)) GTEST_SKIP() << "this build verifies nothing";
    const std::string real = ReadWholeFile(
        (std::filesystem::path(__FILE__).parent_path().parent_path() / "detect/synth/fixtures/"
                                                                       "scale.mid")
            .string());
    ASSERT_FALSE(real.empty());
    Bytes fake;  // a header the detector rates high, then a track of no events
    fake.text("MThd").be32(6).be16(0).be16(1).be16(96).text("MTrk").be32(64).fill(64, 0x80);
    const std::string mod = ModModule("played", "M.K.", 1024, 100);
    dir.write("SONGS.DAT", Filler(100) + real + Filler(100) + fake.str() + Filler(100) + mod);
    const bool modules = VerifyCovers(FormatId::Mod);

    ASSERT_EQ(Run({"--list", "--json", "--all", "--verify", "SONGS.DAT"}), 0) << err;
    std::vector<std::string> lines = Lines(out);
    ASSERT_EQ(lines.size(), 3u) << out;
    const struct {
        const char* confidence;
        bool verified;
        bool strict;
    } expected[] = {{"high", true, true}, {"low", false, true}, {"high", true, false}};
    for (size_t i = 0; i < lines.size(); ++i) {
        if (i == 2 && !modules) break;
        const nlohmann::json find = nlohmann::json::parse(lines[i]);
        EXPECT_EQ(find.at("confidence"), expected[i].confidence) << lines[i];
        EXPECT_EQ(find.at("verified"), expected[i].verified) << lines[i];
        EXPECT_EQ(find.at("verify_strict"), expected[i].strict) << lines[i];
    }
    const nlohmann::json rejected = nlohmann::json::parse(lines[1]);
    const std::string why = rejected.at("verify_reason");
    ASSERT_TRUE(why.starts_with("the decoder rejected it: ")) << why;
    EXPECT_EQ(rejected.at("reason"), "decoder: " + why.substr(25));

    // By default the rejected find is left out, and counted, after its verification.
    ASSERT_EQ(Run({"--list", "--json", "--verify", "SONGS.DAT"}), 0) << err;
    lines = Lines(out);
    ASSERT_EQ(lines.size(), 2u) << out;
    EXPECT_EQ(nlohmann::json::parse(lines[0]).at("offset"), 100);
    EXPECT_NE(err.find("2 finds (1 of less than medium confidence left out)"), std::string::npos)
        << err;
    // Without --verify the detector's rating stands.
    ASSERT_EQ(Run({"--list", "--json", "SONGS.DAT"}), 0) << err;
    EXPECT_EQ(Lines(out).size(), 3u) << out;
}

// Each cause of a file that cannot be scanned gets its own message, with the system's reason,
// never "no such file" for something that is there.
TEST_F(BatchRunTest, AFileThatCannotBeScannedIsToldWhy) {
    ASSERT_EQ(::mkfifo(dir.file("PIPE.DAT").c_str(), 0644), 0);
    std::filesystem::create_directory(dir.file("EMPTY"));
    struct Case {
        std::string path, message;
        int code;
    } cases[] = {
        {"PIPE.DAT", "delvar: PIPE.DAT is a FIFO (named pipe), not a file to scan\n", 1},
        {"/dev/null", "delvar: /dev/null is a character device, not a file to scan\n", 1},
        {"EMPTY", "delvar: EMPTY: no file to scan in it\n", 2},
        {"GONE.DAT", "delvar: GONE.DAT: no such file\n", 2},
        // Says it is empty, then reads as text.
        {"/proc/self/status",
         "delvar: cannot read /proc/self/status: the kernel writes it as it is read, of no size "
         "to scan\n",
         1},
    };
    for (const Case& c : cases) {
        const int code = Run({"--list", c.path});
        EXPECT_EQ(code, c.code) << c.path;
        EXPECT_NE(err.find(c.message), std::string::npos) << err;
        EXPECT_EQ(err.find("no such file"), c.path == "GONE.DAT" ? err.find("no such file")
                                                                 : std::string::npos)
            << err;
    }
}

// A block device (here a loop device over an image) is scanned as a file of the device's size.
TEST_F(BatchRunTest, ABlockDeviceIsScannedLikeAFile) {
    const Layout game = GameData();
    // Whole sectors, so that the device holds every byte of the image.
    const std::string image = game.bytes + Filler(512 - game.bytes.size() % 512);
    dir.write("IMAGE", image);
    if (::geteuid() != 0 || ::access("/dev/loop-control", W_OK) != 0) {
        GTEST_SKIP() << "needs root and loop devices";
    }
    const std::string attachCommand = "losetup -f --show " + dir.file("IMAGE") + " 2>/dev/null";
    FILE* attach = ::popen(attachCommand.c_str(), "r");
    ASSERT_NE(attach, nullptr);
    char device[64] = {};
    const bool attached = std::fgets(device, sizeof device, attach) != nullptr;
    ::pclose(attach);
    if (!attached) GTEST_SKIP() << "losetup could not attach the image";
    std::string loop = device;
    loop.erase(loop.find_last_not_of("\n") + 1);
    const int code = Run({"--list", "--json", loop});
    const std::string listed = out, told = err;
    // The partial copy takes its range from the device too.
    const int copied = Run({"--yes", "-o", "out", "--copy", "$10:$20", loop});
    if (std::system(("losetup -d " + loop).c_str()) != 0) {
        ADD_FAILURE() << "could not detach " << loop;
    }
    ASSERT_EQ(code, 0) << told;
    const std::vector<std::string> lines = Lines(listed);
    ASSERT_EQ(lines.size(), 3u) << listed;
    EXPECT_EQ(nlohmann::json::parse(lines[0]).at("offset"), game.modAt);
    EXPECT_EQ(nlohmann::json::parse(lines[0]).at("file"), loop);
    EXPECT_NE(told.find("1 file scanned, " + std::to_string(image.size()) + " bytes read"),
              std::string::npos)
        << told;
    EXPECT_EQ(copied, 0) << err;
    EXPECT_TRUE(ReadWholeFile(dir.file("out/1.$$$")) == image.substr(16, 16)) << err;
}

// A batch run waits once, before its summary, until what it saved is on the disk; a listing
// saves nothing and waits for nothing.
TEST_F(BatchRunTest, SavesReachTheDiskBeforeTheSummary) {
    const Layout game = GameData();
    dir.write("GAME.DAT", game.bytes);
    SyncCounts before = SyncsMade();
    ASSERT_EQ(Run({"--yes", "-o", "out", "GAME.DAT"}), 0) << err;
    SyncCounts after = SyncsMade();
    EXPECT_EQ(after.fileSystems - before.fileSystems, 1);
    EXPECT_EQ(after.files - before.files, 0);  // one sync for the run, not one a file
    before = after;
    ASSERT_EQ(Run({"--list", "GAME.DAT"}), 0) << err;
    EXPECT_EQ(SyncsMade().fileSystems, before.fileSystems);
}

TEST(ByteCount, NumbersWithTheirSuffixes) {
    struct Case {
        const char* text;
        std::optional<int64_t> value;
    } cases[] = {
        {"1000", 1000}, {"64K", 65536}, {"500m", int64_t{500} << 20}, {"2G", int64_t{2} << 30},
        {"1T", int64_t{1} << 40}, {"0", 0}, {"", {}}, {"K", {}}, {"12KB", {}}, {"-1", {}},
        {"9223372036854775807", INT64_MAX}, {"9223372036854775808", {}}, {"8388608T", {}},
    };
    for (const Case& c : cases) EXPECT_EQ(ParseByteCount(c.text), c.value) << c.text;
}

TEST_F(BatchRunTest, YesSavesTheListedRangesAndNeverReplacesAFile) {
    const Layout game = GameData();
    dir.write("GAME.DAT", game.bytes);
    std::filesystem::create_directory(dir.file("out"));
    dir.write("out/1.MOD", "an earlier find, to be kept");

    ASSERT_EQ(Run({"--yes", "--json", "-o", "out", "GAME.DAT"}), 0) << err;
    const std::vector<std::string> lines = Lines(out);
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(ReadWholeFile(dir.file("out/1.MOD")), "an earlier find, to be kept");
    const char* names[] = {"out/2.MOD", "out/3.STM", "out/4.MOD"};
    for (size_t i = 0; i < lines.size(); ++i) {
        const nlohmann::json find = nlohmann::json::parse(lines[i]);
        EXPECT_EQ(find.at("saved"), names[i]);
        const std::string saved = ReadWholeFile(dir.file(names[i]));
        EXPECT_TRUE(saved == game.bytes.substr(find.at("offset").get<size_t>(),
                                               find.at("length").get<size_t>()))
            << names[i];
    }
    EXPECT_TRUE(ReadWholeFile(dir.file("out/2.MOD")) == game.mod);

    // A second run into the same folder finds its finds already there, under the names they
    // would get, and writes nothing.
    ASSERT_EQ(Run({"-y", "--json", "-o", "out/", "GAME.DAT"}), 0) << err;
    const std::vector<std::string> again = Lines(out);
    ASSERT_EQ(again.size(), 3u) << out;
    for (size_t i = 0; i < again.size(); ++i) {
        const nlohmann::json find = nlohmann::json::parse(again[i]);
        EXPECT_EQ(find.at("existing"), std::string(names[i]).replace(0, 4, "out/")) << again[i];
        EXPECT_FALSE(find.contains("saved")) << again[i];
    }
    EXPECT_NE(err.find("0 files saved (3 already there)"), std::string::npos) << err;
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.file("out")), {}), 4);

    // Other bytes under the name are no copy: the next free number takes the find, and a
    // directory in the way of a number is passed over too.
    dir.write("out/3.STM", std::string(game.stm.size(), 'x'));
    std::filesystem::create_directory(dir.file("out/5.MOD"));
    ASSERT_EQ(Run({"-y", "-o", "out/", "GAME.DAT"}), 0) << err;
    const std::vector<std::string> third = Lines(out);
    ASSERT_EQ(third.size(), 3u) << out;
    EXPECT_NE(third[0].find("-> out/2.MOD (existing)"), std::string::npos) << out;
    EXPECT_NE(third[1].find("-> out/4.STM"), std::string::npos) << out;
    EXPECT_NE(third[2].find("-> out/6.MOD"), std::string::npos) << out;
    EXPECT_TRUE(ReadWholeFile(dir.file("out/4.STM")) == game.stm);
    EXPECT_TRUE(ReadWholeFile(dir.file("out/6.MOD")) == game.mod8);
    EXPECT_NE(err.find("2 files saved (1 already there)"), std::string::npos) << err;

    // Nor is a longer file that begins with the find's bytes.
    dir.write("out/2.MOD", game.mod + "and more");
    ASSERT_EQ(Run({"-y", "--json", "-o", "out/", "GAME.DAT"}), 0) << err;
    const nlohmann::json longer = nlohmann::json::parse(Lines(out).at(0));
    EXPECT_FALSE(longer.contains("existing")) << out;
    EXPECT_EQ(longer.value("saved", ""), "out/3.MOD") << out;
    EXPECT_TRUE(ReadWholeFile(dir.file("out/3.MOD")) == game.mod);
}

// A window of each file is scanned as if it were the file: finds that begin in it, ending before
// its end, at their positions in the file.
TEST_F(BatchRunTest, OffsetAndLengthScanAWindow) {
    const Layout game = GameData();
    dir.write("GAME.DAT", game.bytes);
    const auto offsets = [&](const std::vector<std::string>& extra) {
        std::vector<std::string> arguments = {"-l", "--json", "GAME.DAT"};
        arguments.insert(arguments.end(), extra.begin(), extra.end());
        EXPECT_EQ(Run(arguments), 0) << err;
        std::vector<int64_t> found;
        for (const std::string& line : Lines(out)) {
            found.push_back(nlohmann::json::parse(line).at("offset").get<int64_t>());
        }
        return found;
    };
    const auto hex = [](int64_t n) {
        char text[24];
        std::snprintf(text, sizeof text, "0x%llx", static_cast<unsigned long long>(n));
        return std::string(text);
    };
    const int64_t size = static_cast<int64_t>(game.bytes.size());
    const int64_t stmEnd = game.stmAt + static_cast<int64_t>(game.stm.size());
    struct Case {
        std::vector<std::string> window;
        std::vector<int64_t> offsets;
    } cases[] = {
        {{"--offset", "0"}, {game.modAt, game.stmAt, game.mod8At}},
        {{"--offset", std::to_string(game.modAt)}, {game.modAt, game.stmAt, game.mod8At}},
        // A signature in the window whose file begins before it is no find of the window.
        {{"--offset", std::to_string(game.modAt + 1)}, {game.stmAt, game.mod8At}},
        {{"--offset", hex(game.stmAt)}, {game.stmAt, game.mod8At}},
        // The window's end is the file's end: a find must end inside it.
        {{"--length", std::to_string(stmEnd)}, {game.modAt, game.stmAt}},
        {{"--length", std::to_string(stmEnd - 1)}, {game.modAt}},
        {{"--offset", hex(game.stmAt), "--length", std::to_string(game.stm.size())},
         {game.stmAt}},
        {{"--offset", std::to_string(size)}, {}},
        {{"--offset", std::to_string(size + 100)}, {}},
        {{"--length", "0"}, {}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(offsets(c.window), c.offsets) << c.window[0] << " " << c.window[1];
    }
    // Bytes read are those of the window.
    offsets({"--offset", std::to_string(game.stmAt), "--length", "1000"});
    EXPECT_NE(err.find(", 1000 bytes read,"), std::string::npos) << err;

    // The text lines give the offsets in hexadecimal with --hex, in the same column.
    ASSERT_EQ(Run({"-l", "--hex", "GAME.DAT"}), 0);
    const std::vector<std::string> text = Lines(out);
    ASSERT_EQ(text.size(), 3u);
    EXPECT_EQ(text[0].substr(0, 14), "       0x3E9  ");
}

// --max-size leaves longer finds out, per type or for all, and counts them with the finds left
// out.
TEST_F(BatchRunTest, MaxSizeLeavesLongerFindsOut) {
    const Layout game = GameData();
    dir.write("GAME.DAT", game.bytes);
    const std::string modSize = std::to_string(game.mod.size());
    struct Case {
        std::vector<std::string> limits;
        size_t listed;
        const char* summary;
    } cases[] = {
        {{"--max-size", modSize}, 2, "2 finds (1 longer than --max-size left out)"},
        {{"--max-size", "mod=1K"}, 1, "1 find (2 longer than --max-size left out)"},
        {{"--max-size", "stm=1K", "--max-size", "1M"}, 2, "2 finds (1 longer than"},
        {{"--max-size", "1K", "--max-size", "mod=1M"}, 2, "2 finds (1 longer than"},
        {{"--max-size", "1M"}, 3, "3 finds, 0 files"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> arguments = {"-l", "GAME.DAT"};
        arguments.insert(arguments.end(), c.limits.begin(), c.limits.end());
        ASSERT_EQ(Run(arguments), 0) << err;
        EXPECT_EQ(Lines(out).size(), c.listed) << c.limits[1];
        EXPECT_NE(err.find(c.summary), std::string::npos) << c.limits[1] << ": " << err;
    }
}

// --log adds a header line and the JSON lines of the finds to the audit file, run after run.
TEST_F(BatchRunTest, LogKeepsAnAuditOfEachRun) {
    const Layout game = GameData();
    dir.write("GAME.DAT", game.bytes);
    ASSERT_EQ(Run({"-y", "-o", "out", "--log", "out/audit.jsonl", "GAME.DAT"}), 0) << err;
    ASSERT_EQ(Run({"-y", "-o", "out", "--log=out/audit.jsonl", "GAME.DAT"}), 0) << err;
    const std::vector<std::string> lines = Lines(ReadWholeFile(dir.file("out/audit.jsonl")));
    ASSERT_EQ(lines.size(), 8u);
    for (const size_t header : {0u, 4u}) {
        const nlohmann::json run = nlohmann::json::parse(lines[header]);
        EXPECT_EQ(run.at("version"), "Delvaro 2.1");
        EXPECT_EQ(run.at("command").at(0), "delvar");
        EXPECT_EQ(run.at("command").back(), "GAME.DAT");
        EXPECT_EQ(run.at("started").get<std::string>().size(), 20u) << lines[header];
    }
    EXPECT_EQ(nlohmann::json::parse(lines[1]).at("saved"), "out/1.MOD");
    EXPECT_EQ(nlohmann::json::parse(lines[5]).at("existing"), "out/1.MOD");
    // The audit file itself is no find and takes no number.
    EXPECT_FALSE(std::filesystem::exists(dir.file("out/4.MOD")));

    // A log that cannot be opened ends the run before it begins.
    EXPECT_EQ(Run({"-l", "--log", "nodir/audit.jsonl", "GAME.DAT"}), 1);
    EXPECT_NE(err.find("cannot open the log file nodir/audit.jsonl: No such file or directory"),
              std::string::npos)
        << err;
    EXPECT_TRUE(out.empty());
}

TEST_F(BatchRunTest, TypesAndRecursion) {
    const Layout game = GameData();
    dir.write("GAME.DAT", game.bytes);
    std::filesystem::create_directories(dir.file("music/deeper"));
    dir.write("music/deeper/SONG.DAT", Filler(9) + game.stm);
    dir.write("music/.hidden", game.stm);

    ASSERT_EQ(Run({"-l", "-t", "stm", "GAME.DAT"}), 0);
    EXPECT_EQ(Lines(out).size(), 1u);
    EXPECT_NE(out.find("STM"), std::string::npos);
    ASSERT_EQ(Run({"-l", "-t", "-STM", "GAME.DAT"}), 0);
    EXPECT_EQ(Lines(out).size(), 2u);
    EXPECT_EQ(out.find("STM"), std::string::npos);

    ASSERT_EQ(Run({"-l", "--json", "-r", "-t", "stm", "*"}), 0) << err;
    const std::vector<std::string> lines = Lines(out);
    ASSERT_EQ(lines.size(), 2u) << out;
    EXPECT_EQ(nlohmann::json::parse(lines[0]).at("file"), "GAME.DAT");
    EXPECT_EQ(nlohmann::json::parse(lines[1]).at("file"), "music/deeper/SONG.DAT");
    EXPECT_EQ(nlohmann::json::parse(lines[1]).at("offset"), 9);

    ASSERT_EQ(Run({"-l", "*"}), 0);
    EXPECT_EQ(Lines(out).size(), 3u) << "without -r the folder below is left alone";
}

TEST_F(BatchRunTest, SeveralPathsAndDirectories) {
    const Layout game = GameData();
    dir.write("A.DAT", game.stm);
    dir.write("B.DAT", game.bytes);
    dir.write("C1.DAT", game.stm);
    std::filesystem::create_directories(dir.file("music/deeper"));
    dir.write("music/M.DAT", game.mod);
    dir.write("music/deeper/D.DAT", game.stm);

    // Each path in turn, in the order given; a mask and a directory among them; the numbers run
    // on from one path to the next.
    ASSERT_EQ(Run({"B.DAT", "-y", "A.DAT", "C*.DAT", "music"}), 0) << err;
    std::vector<std::string> lines = Lines(out);
    ASSERT_EQ(lines.size(), 6u) << out;
    EXPECT_NE(lines[3].find("A.DAT  Title: scream song  -> 4.STM"), std::string::npos) << out;
    EXPECT_NE(lines[4].find("C1.DAT"), std::string::npos) << out;
    EXPECT_NE(lines[5].find("music/M.DAT  Title: first song  -> 6.MOD"), std::string::npos) << out;
    EXPECT_NE(err.find("delvar: 4 files scanned"), std::string::npos) << err;

    // With -r the directory brings the files below it.
    ASSERT_EQ(Run({"-lr", "music/"}), 0) << err;
    lines = Lines(out);
    ASSERT_EQ(lines.size(), 2u) << out;
    EXPECT_NE(lines[1].find("music/deeper/D.DAT"), std::string::npos) << out;

    // A path that matches nothing is named; the others are scanned all the same, the summary
    // ends the run, and the exit code tells of the missing one.
    EXPECT_EQ(Run({"-l", "GAME.DAT", "A.DAT", "*.NONE"}), 2);
    EXPECT_EQ(Lines(out).size(), 1u) << out;
    EXPECT_EQ(err.rfind("delvar: GAME.DAT: no such file\ndelvar: *.NONE: no such file\n"
                        "delvar: 1 file scanned",
                        0),
              0u)
        << err;

    // The mode flags apply to every path: here a partial copy of each.
    ASSERT_EQ(Run({"-y", "--copy", "0:$10", "A.DAT", "B.DAT"}), 0) << err;
    EXPECT_EQ(ReadWholeFile(dir.file("1.$$$")), game.stm.substr(0, 16));
    EXPECT_EQ(ReadWholeFile(dir.file("2.$$$")), game.bytes.substr(0, 16));
}

TEST_F(BatchRunTest, OffsetNamesKeepTheSourceAndPassExistingNamesOver) {
    const Layout game = GameData();
    std::filesystem::create_directories(dir.file("in"));
    dir.write("in/GAME.DAT", game.bytes);
    std::filesystem::create_directory(dir.file("out"));
    char first[32];
    std::snprintf(first, sizeof first, "GAME.DAT-%08llX.MOD",
                  static_cast<unsigned long long>(game.modAt));
    dir.write(std::string("out/") + first, "kept");

    ASSERT_EQ(Run({"-y", "--json", "--names", "offset", "-o", "out", "in/GAME.DAT"}), 0) << err;
    const std::vector<std::string> lines = Lines(out);
    ASSERT_EQ(lines.size(), 3u) << out;
    const nlohmann::json mod = nlohmann::json::parse(lines[0]);
    EXPECT_EQ(mod.at("offset"), game.modAt);
    EXPECT_EQ(mod.at("saved"), "out/GAME.DAT-000003E9-2.MOD");
    EXPECT_TRUE(ReadWholeFile(dir.file("out/GAME.DAT-000003E9-2.MOD")) == game.mod);
    EXPECT_EQ(ReadWholeFile(dir.file(std::string("out/") + first)), "kept");
    const nlohmann::json stm = nlohmann::json::parse(lines[1]);
    char second[48];
    std::snprintf(second, sizeof second, "out/GAME.DAT-%08llX.STM",
                  static_cast<unsigned long long>(game.stmAt));
    EXPECT_EQ(stm.at("saved"), second);
    EXPECT_TRUE(ReadWholeFile(dir.file(second)) == game.stm);

    // A rerun finds its copy under -2; with other bytes there, the third attempt takes -3. An
    // offset past eight hexadecimal digits keeps all of them.
    ASSERT_EQ(Run({"-y", "--names=offset", "-o", "out", "in/GAME.DAT"}), 0) << err;
    EXPECT_NE(out.find("-> out/GAME.DAT-000003E9-2.MOD (existing)"), std::string::npos) << out;
    dir.write("out/GAME.DAT-000003E9-2.MOD", "changed");
    ASSERT_EQ(Run({"-y", "--names=offset", "-o", "out", "in/GAME.DAT"}), 0) << err;
    EXPECT_NE(out.find("-> out/GAME.DAT-000003E9-3.MOD"), std::string::npos) << out;
    EXPECT_EQ(OffsetName("a/b/SONG.DAT", (int64_t{1} << 32) + 0xABC, 1, "XM"),
              "SONG.DAT-100000ABC.XM");
}

// A second run over the tree with the output inside it finds what the first found, not more.
TEST_F(BatchRunTest, RecursiveRunNeverScansItsOwnOutput) {
    const Layout game = GameData();
    struct Case {
        const char* tree;
        const char* output;
    } cases[] = {{"t1", "t1/found"}, {"t2", "t2/sub/found/"}, {"t3/", "./t3/found"}};
    for (const Case& c : cases) {
        const std::string tree = c.tree;
        std::filesystem::create_directories(dir.file(tree + "/sub"));
        dir.write(tree + "/sub/GAME.DAT", game.bytes);
        ASSERT_EQ(Run({"-yr", "-o", c.output, tree}), 0) << err;
        EXPECT_EQ(Lines(out).size(), 3u) << out;
        ASSERT_EQ(Run({"-r", tree, "--yes", "--output=" + std::string(c.output)}), 0) << err;
        EXPECT_EQ(Lines(out).size(), 3u) << c.output << "\n" << out;
    }
    // The output folder is still scanned when a path names it: the three files of the first run
    // (the second found them there), each its own copy already.
    ASSERT_EQ(Run({"-yr", "-o", "t1/found", "t1/found"}), 0) << err;
    EXPECT_EQ(Lines(out).size(), 3u) << out;
    EXPECT_NE(err.find("0 files saved (3 already there)"), std::string::npos) << err;
}

TEST_F(BatchRunTest, DetailTextIsUnicodeWithoutTrailingBlanks) {
    // CP437 0x81 is u with diaeresis, 0x01 a smiling face; zero bytes pad the title.
    dir.write("D.DAT", ModModule(std::string("M\x81sik\x01", 6), "M.K.", 1024, 1));
    ASSERT_EQ(Run({"-l", "--json", "D.DAT"}), 0);
    EXPECT_EQ(nlohmann::json::parse(out).at("detail"), "Title: M\u00fcsik\u263a");
}

// On a terminal the progress line is rewritten in place and taken away before the summary.
TEST_F(BatchRunTest, ProgressLineIsRewrittenInPlaceAndClearedAtTheEnd) {
    dir.write("P.DAT", Filler(70000));
    ASSERT_EQ(Run({"-l", "P.DAT"}, /*showProgress=*/true), 0);
    EXPECT_EQ(err.rfind("\rP.DAT  32768 of 70000 bytes 46%\x1b[K", 0), 0u) << err;
    const size_t summary = err.find("delvar: 1 file scanned");
    ASSERT_NE(summary, std::string::npos);
    EXPECT_EQ(err.substr(summary - 4, 4), "\r\x1b[K");
    ASSERT_EQ(Run({"-l", "P.DAT"}), 0);
    EXPECT_EQ(err.find('\r'), std::string::npos) << "no progress when standard error is no terminal";
}

TEST_F(BatchRunTest, AnyFileNameMakesValidJson) {
    const std::string mod = ModModule("x", "M.K.", 1024, 1);
    const std::string odd = "\xc3\x9c \"quoted\" \\ \t.DAT";
    dir.write(odd, mod);
    dir.write("bad\xff.DAT", mod);
    ASSERT_EQ(Run({"-l", "--json", "*.DAT"}), 0) << err;
    const std::vector<std::string> lines = Lines(out);
    ASSERT_EQ(lines.size(), 2u) << out;
    // Sorted by their bytes: "b" before the lead byte 0xC3.
    EXPECT_EQ(nlohmann::json::parse(lines[0]).at("file"), "bad\ufffd.DAT");
    EXPECT_EQ(nlohmann::json::parse(lines[1]).at("file"), odd);
}

// A find past the 4 GiB mark of a sparse file keeps its exact offset.
TEST_F(BatchRunTest, FindBeyondFourGibibytes) {
#if defined(__SANITIZE_ADDRESS__)
    // A 4 GiB scan under the sanitizers takes minutes; the plain builds run it.
    GTEST_SKIP() << "left to the builds without sanitizers";
#endif
    const int64_t at = (int64_t{1} << 32) + 12345;
    const std::string mod = ModModule("far away", "M.K.", 1024, 3);
    const std::string path = dir.file("BIG.DAT");
    {
        std::ofstream big(path, std::ios::binary);
        big.seekp(at);
        big.write(mod.data(), static_cast<std::streamsize>(mod.size()));
    }
    ASSERT_EQ(Run({"-y", "--json", "BIG.DAT"}), 0) << err;
    const nlohmann::json find = nlohmann::json::parse(out);
    EXPECT_EQ(find.at("offset").get<int64_t>(), at);
    EXPECT_EQ(find.at("length"), mod.size());
    EXPECT_EQ(ReadWholeFile(dir.file("1.MOD")), mod);
}

// The real program: exit codes, and standard output holding nothing but the finds.
TEST(BatchProgramTest, ExitCodesAndStreams) {
    TempDir dir;
    const Layout game = GameData();
    dir.write("A.DAT", game.bytes);
    dir.write("B.DAT", game.stm);
    const std::string locked = dir.write("C.DAT", game.mod);

    test::ProgramRun run = test::RunProgram({"--list", "--json", "*.DAT"}, dir.path());
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(Lines(run.out).size(), 5u) << run.out;
    for (const std::string& line : Lines(run.out)) EXPECT_TRUE(nlohmann::json::accept(line)) << line;

    run = test::RunProgram({"--list", "*.NONE"}, dir.path());
    EXPECT_EQ(run.exitCode, 2);
    EXPECT_NE(run.err.find("delvar: *.NONE: no such file\n"), std::string::npos) << run.err;
    run = test::RunProgram({"-l", "-t", "mod,zzz", "A.DAT"}, dir.path());
    EXPECT_EQ(run.exitCode, 2);
    EXPECT_NE(run.err.find("unknown type zzz"), std::string::npos) << run.err;
    run = test::RunProgram({"-l", "-"}, dir.path());
    EXPECT_EQ(run.exitCode, 2);
    EXPECT_NE(run.err.find("seek"), std::string::npos) << run.err;
    run = test::RunProgram({"--list-types"}, dir.path());
    EXPECT_EQ(run.exitCode, 0);
    for (const char* row : {"MOD  <n> Channel MOD File", "669  669 File", "FLI  AutoDesk"}) {
        EXPECT_NE(run.out.find(row), std::string::npos) << row << "\n" << run.out;
    }
    EXPECT_NE(run.out.find("extended\n"), std::string::npos);
    EXPECT_EQ(test::RunProgram({"--types"}, dir.path()).out, run.out);
    run = test::RunProgram({"--list", "--bogus", "*"}, dir.path());
    EXPECT_EQ(run.exitCode, 2);
    EXPECT_NE(run.err.find("--bogus"), std::string::npos);

    // Without a terminal and without the batch options: the message, and exit code 1.
    run = test::RunProgram({"A.DAT"}, dir.path());
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(run.out, "This program requires a VGA-compatible video-board\n");
    EXPECT_NE(run.err.find("80 x 24 colour terminal is needed"), std::string::npos);

    run = test::RunProgram({"--version"}, dir.path());
    EXPECT_EQ(run.out, "Delvaro 2.1\n");
    run = test::RunProgram({"--help"}, dir.path());
    EXPECT_EQ(run.exitCode, 0);
    for (const char* option : {"--list", "--yes", "--json", "--output", "--types", "--recursive",
                               "--help", "--version", "Extracts: MOD, STM", "FLI, FLC, AVI",
                               "summary line"}) {
        EXPECT_NE(run.out.find(option), std::string::npos) << option;
    }

    // A file that cannot be read is said on standard error; the others are scanned all the same.
    ::chmod(dir.path().c_str(), 0777);
    ::chmod(locked.c_str(), 0);
    run = test::RunProgram({"--list", "*.DAT"}, dir.path(), /*unprivileged=*/true);
    ::chmod(locked.c_str(), 0644);
    EXPECT_EQ(run.exitCode, 1) << run.err;
    EXPECT_NE(run.err.find("cannot read C.DAT"), std::string::npos) << run.err;
    EXPECT_EQ(Lines(run.out).size(), 4u) << run.out;

    // A save that fails (here the file-size limit) removes its partial file and gives exit code
    // 1; the smaller finds are saved.
    const std::string quoted = test::ShellQuote(DELVARO_BINARY);
    const std::string script = "cd " + test::ShellQuote(dir.path()) + " && ulimit -f 3 && " +
                               quoted + " -y -o saved A.DAT >/dev/null 2>err.txt";
    const int status = std::system(("sh -c " + test::ShellQuote(script)).c_str());
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 1) << ReadWholeFile(dir.file("err.txt"));
    EXPECT_EQ(ReadWholeFile(dir.file("saved/2.STM")), game.stm);
    EXPECT_FALSE(std::filesystem::exists(dir.file("saved/1.MOD")));
    EXPECT_NE(ReadWholeFile(dir.file("err.txt")).find("1.MOD not saved"), std::string::npos);
}

}  // namespace
}  // namespace delvaro
