// The tracker-module detectors on real modules placed inside other bytes, through the real
// program, and on thousands of damaged headers.
#include <gtest/gtest.h>

#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "detect/detectors.h"
#include "support/corpus.h"
#include "support/detector_testing.h"
#include "support/run_program.h"
#include "support/scan_harness.h"
#include "placements.h"
#include "tracker_fixtures.h"

namespace delvaro {
namespace {

using namespace test;

TEST(TrackerCorpus, RealModulesAreFoundWithTheirOwnLength) {
    const std::filesystem::path corpus(DELVARO_CORPUS_DIR);
    const std::filesystem::path xmp = corpus / "libxmp/libxmp/test-dev/data";
    DELVARO_NEED_CORPUS(xmp);
    struct Case {
        std::filesystem::path file;
        const char* label;
        const char* savedName;
        size_t titleOffset;  // where the detail line's title begins, and its width (0: none)
        size_t titleWidth;
    } cases[] = {
        // AdLib instruments only: found by the end of its last pattern.
        {corpus / "adplug/adplug/test/testmus/adlibsp.s3m", "ScreamTracker 3.0", "S3M", 0, 28},
        {xmp / "m/fall1.mtm", "MultiTracker Module", "MTM", 4, 20},
        {xmp / "TEMPO.MTM", "MultiTracker Module", "MTM", 4, 20},
        {xmp / "pattern_jump_mtm_break.mtm", "MultiTracker Module", "MTM", 4, 20},
        {xmp / "m/rew_vibr.ptm", "PolyTracker File", "PTM", 0, 28},
        {xmp / "pattern_loop_ptm.ptm", "PolyTracker File", "PTM", 0, 28},
        {xmp / "pattern_jump_ptm_break.ptm", "PolyTracker File", "PTM", 0, 28},
        {xmp / "m/breaking.mdl", "DigiTrakker MDL File", "MDL", 11, 32},
        {xmp / "PERIOD.MDL", "DigiTrakker MDL File", "MDL", 11, 32},
        {xmp / "m/battleship.fnk", "FunkTracker File", "FNK", 0, 0},
        {xmp / "fnk_fk08.fnk", "FunkTracker File", "FNK", 0, 0},
        {xmp / "m/ep-song1.psm", "PSM File", "PSM", 0, 0},
        // Versions 8, 10 (with the older sample headers) and 14; these and the formats below are
        // sized by walking their structures, so the data after them stays outside the find.
        {xmp / "m/Avoid.amf", "AMF File", "AMF", 4, 30},
        {xmp / "m/reborning.amf", "AMF File", "AMF", 4, 30},
        {xmp / "format_dsmi_pan.amf", "AMF File", "AMF", 4, 30},
        {xmp / "m/thunddrm.far", "Farandole File", "FAR", 4, 40},
        {xmp / "far_effect1.far", "Farandole File", "FAR", 4, 40},
        {xmp / "far_weird_events.far", "Farandole File", "FAR", 4, 40},
        {xmp / "m/3d_foot.gdm", "GDM File", "GDM", 4, 32},
        {xmp / "small.gdm", "GDM File", "GDM", 4, 32},
        // All three are of the format's version 4.
        {xmp / "m/cybocult.ult", "UltraTracker File", "ULT", 15, 32},
        {xmp / "porta.ult", "UltraTracker File", "ULT", 15, 32},
        {xmp / "ult_double_toneporta.ult", "UltraTracker File", "ULT", 15, 32},
    };
    const size_t before = 1001;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file.string());
        DELVARO_NEED_CORPUS(c.file);
        const std::string real = ReadWholeFile(c.file.string());
        ASSERT_FALSE(real.empty());
        const std::string file = Embed(before, real, 30001);
        std::string title;
        if (c.titleWidth != 0) {
            // The detail line is read back without its trailing blanks.
            title = "Title: " + real.substr(c.titleOffset, c.titleWidth);
            title.erase(title.find_last_not_of(' ') + 1);
        }
        // Other detectors may find things inside the module's data; this one is at its start.
        bool found = false;
        for (const test::Asked& f : ScanForFinds(file)) {
            if (f.position != static_cast<int64_t>(before) || f.label != c.label) continue;
            found = true;
            EXPECT_EQ(f.detail, title);
            EXPECT_EQ(f.savedName.substr(f.savedName.find('.') + 1), c.savedName);
            EXPECT_EQ(f.savedBytes.size(), real.size());
            EXPECT_TRUE(f.savedBytes == real) << "saved bytes differ from the module";
        }
        EXPECT_TRUE(found);
    }
}

// Sampled modules of three trackers, where the game data packages that the test run installs
// put them: ScreamTracker 3.01 (madbomber-data), Impulse Tracker 2.12 to 2.14 (pachi-data), and
// ModPlug Tracker (gl-117-data), with 16-bit and stereo samples and the last one padded.
TEST(TrackerCorpus, SampledS3mModulesAreWholeAndRatedHigh) {
    const std::filesystem::path games("/usr/share/games");
    const std::filesystem::path files[] = {
        games / "madbomber/music/fdn-arab.s3m",
        "/usr/share/pachi/music/credits.s3m",
        "/usr/share/pachi/music/menu.s3m",
        "/usr/share/pachi/music/stage1.s3m",
        "/usr/share/pachi/music/stage3.s3m",
        "/usr/share/pachi/music/stage4.s3m",
        games / "gl-117/music/ambient.s3m",
        games / "gl-117/music/dark.s3m",
        games / "gl-117/music/electro.s3m",
        games / "gl-117/music/loser.s3m",
        games / "gl-117/music/softtec.s3m",
        games / "gl-117/music/standby.s3m",
        games / "gl-117/music/stars.s3m",
        games / "gl-117/music/winner.s3m",
    };
    for (const std::filesystem::path& file : files) DELVARO_NEED_CORPUS(file);
    for (const std::filesystem::path& file : files) {
        SCOPED_TRACE(file.string());
        const std::string real = ReadWholeFile(file.string());
        const auto find = DetectAt(DetectS3m, real, 44);
        ASSERT_TRUE(find);
        EXPECT_EQ(find->length, static_cast<int64_t>(real.size()));
        ExpectRated(*find, Confidence::High, "");
        ExpectFoundWhereverPlaced(real, "ScreamTracker 3.0");
    }
}

// Impulse Tracker 2.17 modules (pingus-data) whose unused channels carry the pan byte 0xFF: turned
// off, their pans not checked.
TEST(TrackerCorpus, ItModulesWithChannelsTurnedOffAreWholeAndRatedHigh) {
    const std::filesystem::path music("/usr/share/games/pingus/data/music");
    const char* names[] = {"goin_march.it", "rough_journey.it", "success_2.it",
                           "the_big_march_in_space.it"};
    for (const char* name : names) DELVARO_NEED_CORPUS(music / name);
    for (const char* name : names) {
        SCOPED_TRACE(name);
        const std::string real = ReadWholeFile((music / name).string());
        ASSERT_GT(real.size(), 192u);
        ASSERT_EQ(static_cast<uint8_t>(real[64 + 63]), 0xFF) << "no channel turned off";
        const auto find = DetectAt(DetectIt, real, 0);
        ASSERT_TRUE(find);
        EXPECT_EQ(find->length, static_cast<int64_t>(real.size()));
        ExpectRated(*find, Confidence::High, "");
        ExpectFoundWhereverPlaced(real, "Impulse Tracker");
    }
}

// Layouts the first rows did not size: an FLT8 module with a tracker's tag behind it, and the
// older PSM layout.
TEST(TrackerCorpus, LaterLayoutsAreFoundWholeWhereverPlaced) {
    const std::filesystem::path xmp = CorpusPath("libxmp/libxmp/test-dev/data");
    DELVARO_NEED_CORPUS(xmp);
    const struct {
        const char* file;
        const char* label;
    } cases[] = {
        {"m/Gidion_Graveland.mod", "8 Channel MOD File"},
        {"m/silver-song0.psm", "PSM File (older layout)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        const std::string real = ReadWholeFile((xmp / c.file).string());
        ASSERT_FALSE(real.empty());
        ExpectFoundWhereverPlaced(real, c.label);
    }
}

// One format of each family saved by the real program in a batch run.
TEST(TrackerModules, TheProgramSavesEachFamilyByteIdentical) {
    const std::string s3m = S3m({{100, 1000}, {300, 500}, {200, 4000}}, 5300);
    const std::string dmf = Dmf({{"INFO", 10}, {"SEQU", 100}}, "ENDE");
    const std::string amf = "AMF\x0A" + Field("Amf title", 30) + Body(3000);
    TempDir dir;
    dir.write("GAME.DAT", Filler(1001) + s3m + Filler(33333) + dmf + Filler(77) + amf);
    // The AMF runs to the end of the file, which only --all saves.
    const ProgramRun run = RunProgram({"--yes", "--all", "GAME.DAT"}, dir.path());
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_TRUE(ReadWholeFile(dir.file("1.S3M")) == s3m);
    EXPECT_TRUE(ReadWholeFile(dir.file("2.DMF")) == dmf);
    EXPECT_TRUE(ReadWholeFile(dir.file("3.AMF")) == amf);
    EXPECT_FALSE(std::filesystem::exists(dir.file("4.AMF")));
}

// Byte flips, huge counts and truncations of every test module: no detector may read outside
// the file (the sanitizer build checks), loop without end, or answer with a range outside it.
TEST(TrackerModules, DamagedHeadersFindNothingOutsideTheFile) {
    struct Subject {
        const char* name;
        Detector detector;
        std::string module;
        int64_t signatureAt;  // in the module
    } subjects[] = {
        {"S3M", DetectS3m, S3m({{100, 1000}, {300, 500}, {0, 0, 0, 2}}, 5300, {{60, 80}}), 44},
        {"XM", DetectXm, Xm(20, {{9, 64}, {9, 3}}, {{263, 40, {100, 7}}, {29, 0, {}}}, 2, 2), 0},
        {"MTM", DetectMtm, Mtm(10, 1, 40, {100, 200}, 2656), 0},
        {"PTM", DetectPtm, Ptm({{900, 100}, {1000, 50}}, 1050), 44},
        {"DMF", DetectDmf, Dmf({{"INFO", 10}, {"SEQU", 100}}, "ENDE"), 0},
        {"MDL", DetectMdl, Mdl({{"IN", 40}, {"PA", 9}, {"SA", 100}}), 0},
        {"PAC", DetectPac, Sized(Bytes().text("PACG").le32(200), 208), 0},
        {"FNK", DetectFnk, Sized(Bytes().text("Funk").le32(0).le32(99), 99), 0},
        {"PSM", DetectPsm, Sized(Bytes().text("PSM ").le32(100).text("FILE"), 112), 0},
        {"old PSM", DetectOldPsm, OldPsm({{0, 300}, {0, 40}}, 0), 0},
        {"AMF", DetectAmf, "AMF\x0A" + Field("Amf", 30) + Body(50), 0},
        {"FAR", DetectFar, "FAR\xFE" + Field("Far", 40) + Body(50), 0},
        {"GDM", DetectGdm, "GDM\xFE" + Field("Gdm", 32) + Body(50), 0},
        {"MXM", DetectMxm, std::string("MXM\0", 4) + Body(50), 0},
        {"ULT", DetectUlt, "MAS_UTrack_V001" + Field("Ult", 32) + Body(50), 0},
        {"UNI", DetectUni, "UN05" + Body(50), 0},
        {"AMS", DetectAms, "Extreme0" + Body(50), 0},
    };
    std::mt19937 random(20240807);
    for (const Subject& s : subjects) {
        SCOPED_TRACE(s.name);
        const std::string original = Embed(13, s.module, 21);
        const int64_t position = 13 + s.signatureAt;
        ASSERT_TRUE(DetectAt(s.detector, original, position)) << "the unharmed module is found";
        for (int round = 0; round < 3000; ++round) {
            std::string file = original;
            const int flips = 1 + static_cast<int>(random() % 4);
            for (int k = 0; k < flips; ++k) {
                // Mostly inside the header, where the counts and pointers are.
                const size_t span = random() % 4 == 0 ? file.size() : std::min<size_t>(file.size(), 700);
                const size_t at = random() % span;
                switch (random() % 3) {
                    case 0:
                        file[at] = static_cast<char>(random());
                        break;
                    case 1:  // a count or size at its largest
                        for (size_t b = at; b < std::min(file.size(), at + 4); ++b) file[b] = '\xFF';
                        break;
                    default:  // a large positive 32-bit value
                        for (size_t b = at; b < std::min(file.size(), at + 4); ++b) {
                            file[b] = b + 1 == at + 4 ? '\x7F' : '\xF0';
                        }
                }
            }
            if (random() % 4 == 0) file.resize(random() % (file.size() + 1));
            const auto found = DetectAt(s.detector, file, position);
            test::ExpectInsideFile(found, file);
        }
    }
}

}  // namespace
}  // namespace delvaro
