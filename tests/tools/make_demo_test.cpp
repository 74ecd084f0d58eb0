// The demo data file: the same bytes on every run, three well-formed modules in it, and filler
// that the scanner finds nothing in.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "support/demo_file.h"
#include "support/fixture_writer.h"
#include "support/run_program.h"
#include "support/tmux_terminal.h"

namespace delvaro::test {
namespace {

// Runs make_demo through the support helpers, then judges its output in three ways: two runs must
// agree byte for byte, the modules are parsed here by hand, and the real program must report what
// the manifest says. Each test makes its own demo file in a temporary folder, so no state passes
// between them. The manifest is the link: its offsets and lengths cut the modules out of the file
// and are the answers expected of the scanner. The readers below go through unsigned char, so a
// byte of 0x80 or more stays positive; MOD fields are read big-endian, STM fields little-endian.
unsigned Byte(const std::string& b, int64_t at) { return static_cast<unsigned char>(b[static_cast<size_t>(at)]); }
unsigned Be16(const std::string& b, int64_t at) { return Byte(b, at) << 8 | Byte(b, at + 1); }
unsigned Le16(const std::string& b, int64_t at) { return Byte(b, at) | Byte(b, at + 1) << 8; }

TEST(MakeDemoTest, WritesTheSameSmallFileOnEveryRun) {
    TempDir first, second;
    ASSERT_EQ(RunMakeDemo(first.file("GAME.DAT"), first.file("list")), 0);
    ASSERT_EQ(RunMakeDemo(second.file("GAME.DAT"), second.file("list")), 0);
    const std::string bytes = ReadWholeFile(first.file("GAME.DAT"));
    EXPECT_GT(bytes.size(), 32768u) << "the scan should take more than one chunk";
    EXPECT_LT(bytes.size(), 200u * 1024);
    EXPECT_TRUE(bytes == ReadWholeFile(second.file("GAME.DAT")));
    EXPECT_EQ(ReadWholeFile(first.file("list")), ReadWholeFile(second.file("list")));
    // A folder that does not exist must show in the exit code, since the other tests rely on a
    // zero exit before they read the file.
    EXPECT_NE(RunMakeDemo(first.path() + "/no/such/folder/GAME.DAT", first.file("list2")), 0);
}

// Checked here against the formats themselves, not against the scanner, so that a module that
// the scanner accepts but a tracker would not play shows up too.
TEST(MakeDemoTest, EachModuleIsWellFormed) {
    TempDir dir;
    ASSERT_EQ(RunMakeDemo(dir.file("GAME.DAT"), dir.file("list")), 0);
    const std::string file = ReadWholeFile(dir.file("GAME.DAT"));
    const std::vector<Embedded> modules = ReadManifest(dir.file("list"));
    ASSERT_EQ(modules.size(), 3u);

    const struct {
        std::string tag;  // for a MOD
        int channels;
    } mods[] = {{"M.K.", 4}, {"8CHN", 8}};
    // The manifest's order matters: entries 0 and 1 are the MODs, paired with mods[k], and entry 2
    // is the STM.
    for (int k = 0; k < 2; ++k) {
        const Embedded& m = modules[static_cast<size_t>(k)];
        SCOPED_TRACE(m.title);
        ASSERT_EQ(m.extension, "MOD");
        ASSERT_LE(m.offset + m.length, static_cast<int64_t>(file.size()));
        const std::string mod = file.substr(static_cast<size_t>(m.offset), static_cast<size_t>(m.length));
        EXPECT_EQ(mod.substr(0, m.title.size()), m.title);
        EXPECT_EQ(mod.substr(1080, 4), mods[k].tag);
        unsigned words = 0, used = 0;
        for (int i = 0; i < 31; ++i) {
            // Sample headers are 30 bytes each behind the 20-byte title: the first stands at 20,
            // the last at 920, and it ends at 950, where the song length is read.
            const int record = 20 + 30 * i;
            const unsigned length = Be16(mod, record + 22);
            words += length;
            // An unused slot may still hold a loop length of one word, which would fail the loop
            // check against a length of 0.
            if (length == 0) continue;
            ++used;
            EXPECT_LE(Byte(mod, record + 25), 64u) << "volume of sample " << i + 1;
            // Loop start, loop length and sample length all count 16-bit words, so they compare
            // without conversion.
            EXPECT_LE(Be16(mod, record + 26) + Be16(mod, record + 28), length) << "loop of sample " << i + 1;
        }
        EXPECT_GE(used, 2u);
        const unsigned songLength = Byte(mod, 950);
        ASSERT_GE(songLength, 1u);
        unsigned patterns = 0;
        // All 128 order entries count, even those past the song length, because the highest number
        // named there tells how many patterns are stored. Numbers start at 0, hence the 1 added.
        for (int i = 0; i < 128; ++i) patterns = std::max(patterns, Byte(mod, 952 + i) + 1);
        // A pattern has 64 rows of 4-byte cells, so 256 bytes a channel: 1024 for M.K. and 2048
        // for 8CHN. Sample words count twice. Equality catches missing data as well as bytes left
        // over.
        EXPECT_EQ(m.length, 1084 + int64_t{patterns} * 256 * mods[k].channels + 2 * int64_t{words});
        // Real notes: cells with a sample and a period.
        int notes = 0;
        for (unsigned cell = 0; cell < patterns * 64 * static_cast<unsigned>(mods[k].channels); ++cell) {
            const int64_t at = 1084 + 4 * int64_t{cell};
            // The period's upper four bits are the low half of the first byte: 0x01 0xAC gives
            // 0x1AC, which is 428. Zero means the cell starts no note.
            if ((Byte(mod, at) & 0x0F) << 8 | Byte(mod, at + 1)) ++notes;
        }
        EXPECT_GT(notes, 50);
    }

    const Embedded& s = modules[2];
    ASSERT_EQ(s.extension, "STM");
    const std::string stm = file.substr(static_cast<size_t>(s.offset), static_cast<size_t>(s.length));
    EXPECT_EQ(stm.substr(0, s.title.size()), s.title);
    EXPECT_EQ(stm.substr(20, 9), "!Scream!\x1A");
    EXPECT_EQ(Byte(stm, 29), 2u) << "a module, not a song without samples";
    const unsigned patterns = Byte(stm, 33);
    // The fixed part is 48 bytes of header, 31 sample records of 32 and 128 orders, 1168 in all.
    // Each pattern adds 64 rows of 4 channels of 4 bytes.
    int64_t expected = 1168 + 1024 * int64_t{patterns};
    for (int i = 0; i < 31; ++i) {
        const int record = 48 + 32 * i;
        const unsigned length = Le16(stm, record + 16);
        if (length == 0) continue;
        // Whole paragraphs let one sample follow another without padding, which the exact sum at
        // the end depends on.
        EXPECT_EQ(length % 16, 0u) << "sample " << i + 1;
        // The sample data is found through its paragraph number, so it must lie inside the module.
        const int64_t dataAt = 16 * int64_t{Le16(stm, record + 14)};
        // With 2 patterns, for example, the first free byte is 3216, which is paragraph 201.
        EXPECT_GE(dataAt, 1168 + 1024 * int64_t{patterns}) << "sample " << i + 1;
        EXPECT_LE(dataAt + length, s.length) << "sample " << i + 1;
        expected += length;
    }
    EXPECT_EQ(s.length, expected);
    // Order 99 ends the list, so entries from there on are not held to the pattern count.
    for (int i = 0; i < 128 && Byte(stm, 1040 + i) != 99; ++i) {
        EXPECT_LT(Byte(stm, 1040 + i), patterns) << "order " << i;
    }
}

// The scanner's own answer: the three modules with their titles, at the places make_demo put
// them, and nothing else, also with the extended search on.
TEST(MakeDemoTest, TheScannerFindsTheThreeModulesAndNothingElse) {
    // The manifest gets a folder of its own, which leaves the demo file alone in the one the
    // program is given.
    TempDir dir, list;
    ASSERT_EQ(RunMakeDemo(dir.file("GAME.DAT"), list.file("list")), 0);
    const std::vector<Embedded> modules = ReadManifest(list.file("list"));
    ASSERT_EQ(modules.size(), 3u);
    const std::string labels[] = {"4 Channel MOD File", "8 Channel MOD File", "ScreamTracker 2.x"};

    for (const std::vector<std::string>& words :
         {std::vector<std::string>{"--list", "--json", "GAME.DAT"},
          std::vector<std::string>{"--list", "--json", "GAME.DAT", "X"}}) {
        SCOPED_TRACE(words.size() == 4 ? "extended search" : "plain scan");
        const ProgramRun run = RunProgram(words, dir.path());
        ASSERT_EQ(run.exitCode, 0) << run.err;
        std::vector<nlohmann::json> finds;
        std::istringstream lines(run.out);
        std::string line;
        while (std::getline(lines, line)) finds.push_back(nlohmann::json::parse(line));
        // This must hold before the loop indexes finds; it also fails on a fourth find.
        ASSERT_EQ(finds.size(), 3u) << run.out;
        for (size_t i = 0; i < 3; ++i) {
            EXPECT_EQ(finds[i]["offset"], modules[i].offset);
            // A scan that tried even offsets only would miss all three.
            EXPECT_EQ(modules[i].offset % 2, 1) << "modules stand at odd offsets";
            EXPECT_EQ(finds[i]["length"], modules[i].length);
            EXPECT_EQ(finds[i]["format"], labels[i]);
            EXPECT_EQ(finds[i]["ext"], modules[i].extension);
            EXPECT_EQ(finds[i]["detail"], "Title: " + modules[i].title);
        }
    }
}

}  // namespace
}  // namespace delvaro::test
