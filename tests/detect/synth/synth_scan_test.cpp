// The MIDI-family and AdLib songs through the real scan: built songs and real ones inside other
// data, found where they begin and saved exactly; and mutated songs that must neither crash a
// detector nor make it report a range outside the file.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "detect/detectors.h"
#include "../modules/placements.h"
#include "synth_songs.h"
#include "support/corpus.h"
#include "support/run_program.h"
#include "support/scan_harness.h"

namespace delvaro {
namespace {

using test::DetectAt;
using test::Embed;
using test::Filler;
using test::ScanForFinds;

struct Song {
    const char* label;
    const char* extension;
    std::string bytes;
};

// One song of each format (the MIDI family first), each as long as its header says.
std::vector<Song> OneOfEach() {
    return {
        {"MIDI File", "MID", test::Midi({100, 7, 0})},
        {"HMP MIDI file", "HMP", test::Hmp("HMIMIDIP", 300, 300)},
        {"MUS MIDI file", "MUS", test::Mus(200, 16, 216)},
        {"Vibrants D00 File", "D00", test::D00({})},
        {"Reality Adlib Tracker File", "RAD", test::Rad({})},
        {"SAdT File", "SAT", test::Sat(3, 2, 2 * 2880 + 1103)},
        {"SAdT File", "SA2", test::Sa2(9, 2, {{1, 5}, {2}}, 5 * 192 + 2190)},
    };
}

// The songs at odd offsets between filler, and a Creative Music File at the end, which runs to
// the end of the file.
struct Layout {
    std::string bytes;
    std::vector<int64_t> positions;
    std::vector<Song> songs;
};

Layout SongsInData() {
    Layout l;
    l.songs = OneOfEach();
    l.songs.push_back({"CMF File", "CMF", test::Cmf(777)});
    l.bytes = Filler(1001);
    for (const Song& s : l.songs) {
        l.positions.push_back(static_cast<int64_t>(l.bytes.size()));
        l.bytes += s.bytes;
        if (&s != &l.songs.back()) l.bytes += Filler(333);
    }
    return l;
}

TEST(SynthScan, EachFormatIsFoundInsideOtherDataAndSavedExactly) {
    const Layout l = SongsInData();
    const auto finds = ScanForFinds(l.bytes);
    ASSERT_EQ(finds.size(), l.songs.size());
    for (size_t i = 0; i < finds.size(); ++i) {
        SCOPED_TRACE(l.songs[i].extension);
        EXPECT_EQ(finds[i].label, l.songs[i].label);
        EXPECT_EQ(finds[i].position, l.positions[i]);
        EXPECT_EQ(finds[i].savedName, std::to_string(i + 1) + "." + l.songs[i].extension);
        EXPECT_TRUE(finds[i].savedBytes == l.songs[i].bytes) << "saved bytes differ";
    }
    EXPECT_EQ(finds[3].detail, "Title: Vibrant song");  // the detail line without its blanks
}

TEST(SynthScan, ABatchRunSavesEachFormatExactly) {
    const Layout l = SongsInData();
    test::TempDir dir;
    dir.write("SONGS.DAT", l.bytes);
    // The Creative Music File at the end runs to the end of the file, a low find that only --all
    // saves.
    const test::ProgramRun run =
        test::RunProgram({"--yes", "--all", "--json", "SONGS.DAT"}, dir.path());
    ASSERT_EQ(run.exitCode, 0) << run.err;
    std::stringstream out(run.out);
    size_t i = 0;
    for (std::string line; std::getline(out, line); ++i) {
        ASSERT_LT(i, l.songs.size()) << line;
        SCOPED_TRACE(line);
        const nlohmann::json find = nlohmann::json::parse(line);
        EXPECT_EQ(find.at("offset").get<int64_t>(), l.positions[i]);
        EXPECT_EQ(find.at("length").get<size_t>(), l.songs[i].bytes.size());
        EXPECT_EQ(find.at("format"), l.songs[i].label);
        EXPECT_EQ(find.at("ext"), l.songs[i].extension);
        const std::string saved = find.at("saved").get<std::string>();
        EXPECT_TRUE(test::ReadWholeFile(dir.file(saved)) == l.songs[i].bytes) << saved;
    }
    EXPECT_EQ(i, l.songs.size());
}

TEST(SynthScan, AMidiFileWhoseChunksReachPastTheEndOfTheFileIsNotReported) {
    const std::string song = test::Midi({100, 2000});
    // The file ends 1000 bytes into the second chunk's data; the MTrk chunks themselves are
    // there, so only their sizes can tell.
    EXPECT_TRUE(ScanForFinds(Filler(501) + song.substr(0, 1130)).empty());
    EXPECT_EQ(ScanForFinds(Filler(501) + song).size(), 1u);
}

// A file written by a real MIDI tool (see fixtures/README.md), placed inside other data.
TEST(SynthScan, AMidiFileWrittenByARealToolIsFoundWithItsLength) {
    const std::filesystem::path fixture =
        std::filesystem::path(__FILE__).parent_path() / "fixtures/scale.mid";
    const std::string real = test::ReadWholeFile(fixture.string());
    ASSERT_EQ(real.size(), 130u) << fixture;
    const auto finds = ScanForFinds(Embed(1001, real, 999));
    ASSERT_EQ(finds.size(), 1u);
    EXPECT_EQ(finds[0].label, "MIDI File");
    EXPECT_EQ(finds[0].position, 1001);
    EXPECT_TRUE(finds[0].savedBytes == real);
}

// Real songs of the trackers and sequencers, each placed inside filler at an odd offset.
TEST(SynthScan, RealSongsAreFound) {
    const std::filesystem::path dir = test::CorpusPath("adplug/adplug/test/testmus");
    DELVARO_NEED_CORPUS(dir);
    struct Case {
        const char* file;
        const char* label;
        const char* savedName;
    } cases[] = {
        {"GRABBAG.MID", "MIDI File", "1.MID"},
        {"TEST16.MID", "MIDI File", "1.MID"},
        // Each ends with its end-of-track event; 2.CMF and michaeld.cmf keep one 0xFF after it.
        {"2.CMF", "CMF File", "1.CMF"},
        {"SNDTRACK.CMF", "CMF File", "1.CMF"},
        {"michaeld.cmf", "CMF File", "1.CMF"},
        {"VIB_VOL3.D00", "Vibrants D00 File", "1.D00"},
        {"ALLOYRUN.RAD", "Reality Adlib Tracker File", "1.RAD"},
        {"TUBES.SAT", "SAdT File", "1.SAT"},
        {"SCALES.SA2", "SAdT File", "1.SA2"},
    };
    const size_t before = 1001;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        const std::string real = test::ReadWholeFile((dir / c.file).string());
        ASSERT_FALSE(real.empty());
        const std::string file = Embed(before, real, 30001);
        const auto finds = ScanForFinds(file);
        ASSERT_EQ(finds.size(), 1u);
        EXPECT_EQ(finds[0].label, c.label);
        EXPECT_EQ(finds[0].position, static_cast<int64_t>(before));
        EXPECT_EQ(finds[0].savedName, c.savedName);
        EXPECT_EQ(finds[0].savedBytes.size(), real.size());
        EXPECT_TRUE(finds[0].savedBytes == real);
    }
}

// The later layouts, and XMI as one file (its songs, each a FORM of its own, are found besides).
TEST(SynthScan, LaterLayoutsAreFoundWholeWhereverPlaced) {
    const std::filesystem::path dir = test::CorpusPath("adplug/adplug/test/testmus");
    DELVARO_NEED_CORPUS(dir);
    const struct {
        const char* file;
        const char* label;
    } cases[] = {
        {"dystopia.rad", "Reality Adlib Tracker 2 File"},
        {"TheAlibi.d00", "Vibrants D00 File"},
        {"DEMO.XMI", "XMI MIDI file"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        const std::string real = test::ReadWholeFile((dir / c.file).string());
        ASSERT_FALSE(real.empty());
        test::ExpectFoundWhereverPlaced(real, c.label);
    }
}

struct MutatedSubject {
    Detector detector;
    std::string song;
};

// Seeded random changes to the bytes of each song (most of them in its header), and cuts: a
// detector must come back, and a find must lie inside the file. The sanitizer build checks the
// reads.
void ExpectMutationsStayInsideTheFile(const std::vector<MutatedSubject>& subjects) {
    std::mt19937 rng(20240917);
    const int64_t before = 77;
    for (const MutatedSubject& s : subjects) {
        for (int round = 0; round < 3000; ++round) {
            std::string song = s.song;
            const size_t changes = 1 + rng() % 4;
            for (size_t k = 0; k < changes; ++k) {
                const size_t reach = rng() % 4 == 0 ? song.size() : std::min<size_t>(song.size(), 128);
                // Never the signature itself: the scan calls a detector only where it stands.
                const size_t at = 4 + rng() % (reach - 4);
                song[at] = static_cast<char>(rng() % 3 == 0 ? 0xFF : rng());
            }
            if (rng() % 4 == 0) song.resize(4 + rng() % (song.size() - 4));
            const std::string file = Embed(static_cast<size_t>(before), song, rng() % 3 * 50);
            const std::optional<Find> find = DetectAt(s.detector, file, before);
            test::ExpectInsideFile(find, file);
        }
    }
}

TEST(SynthScan, MutatedSongsNeitherCrashNorReachOutsideTheFile) {
    std::vector<MutatedSubject> subjects;
    const Detector detectors[] = {DetectMidi, DetectHmp, DetectMus, DetectD00,
                                  DetectRad,  DetectSadt, DetectSadt};
    const std::vector<Song> songs = OneOfEach();
    for (size_t i = 0; i < songs.size(); ++i) subjects.push_back({detectors[i], songs[i].bytes});
    subjects.push_back({DetectCmf, test::Cmf(50)});
    subjects.push_back({DetectMidi, test::Midi(std::vector<uint32_t>(40, 3))});
    subjects.push_back({DetectRad, [] {
                            test::RadFields f;
                            f.description = std::string("text\0", 5);
                            f.patterns = {std::string("\x00\x00\x30\x10\x81\x31\x11\x01\x80\x85"
                                                      "\x32\x00",
                                                      12),
                                          std::string("\x80\x80\x30\x00", 4)};
                            return test::Rad(f);
                        }()});

    subjects.push_back({DetectRad, test::Rad2({})});
    ExpectMutationsStayInsideTheFile(subjects);
}

TEST(SynthScan, MutatedRealSongsNeitherCrashNorReachOutsideTheFile) {
    const std::filesystem::path corpus = test::CorpusPath("adplug/adplug/test/testmus");
    DELVARO_NEED_CORPUS(corpus);
    const std::pair<const char*, Detector> realSongs[] = {
        {"TEST16.MID", DetectMidi}, {"VIB_VOL3.D00", DetectD00}, {"ALLOYRUN.RAD", DetectRad},
        {"TUBES.SAT", DetectSadt},  {"SCALES.SA2", DetectSadt}, {"dystopia.rad", DetectRad},
        {"TheAlibi.d00", DetectD00}};
    std::vector<MutatedSubject> subjects;
    for (const auto& [name, detector] : realSongs) {
        const std::string song = test::ReadWholeFile((corpus / name).string());
        ASSERT_FALSE(song.empty()) << name;
        subjects.push_back({detector, song});
    }
    ExpectMutationsStayInsideTheFile(subjects);
}

}  // namespace
}  // namespace delvaro
