// Files written by real tools and files from other projects' test sets, embedded at odd offsets:
// each must come out whole, with its exact length; and thousands of mutations of them must
// never make a detector read outside the file.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "detect/detectors.h"
#include "support/corpus.h"
#include "support/detector_testing.h"
#include "support/fixture_writer.h"
#include "support/run_program.h"
#include "support/scan_harness.h"

namespace delvaro {
namespace {

using test::DetectAt;
using test::Shown;
using test::ShownOf;
using test::Embed;

const std::filesystem::path Fixtures = std::filesystem::path(__FILE__).parent_path() / "fixtures";

struct RealFile {
    const char* name;
    Detector detector;
    int64_t signatureAt;  // where the signature stands in the file
    const char* label;
    const char* extension;
    const char* detail;
};

const RealFile ToolFiles[] = {
    {"tone.wav", DetectRiff, 0, "Windows Wave file", "WAV", ""},
    {"tone.aiff", DetectIff, 0, "AIFF sound file", "AIF", ""},
    {"tone.au", DetectAu, 0, "AU sound file", "AU", ""},
    {"tone.voc", DetectVoc, 0, "Creative Voice File", "VOC", ""},
    {"tone.8svx", DetectIff, 0, "8-bit SVX sound file", "8SX", ""},
    {"bottom_up.bmp", DetectBmp, 0, "BMP Picture", "BMP", "Resolution: 40 x 30"},
    {"top_down.bmp", DetectBmp, 0, "BMP Picture", "BMP", "Resolution: 40 x -30"},
    {"still87.gif", DetectGif, 0, "GIF Picture", "GIF", "Resolution: 40 x 30"},
    {"still89.gif", DetectGif, 0, "GIF Picture", "GIF", "Resolution: 40 x 30"},
    {"animated.gif", DetectGif, 0, "GIF Picture", "GIF", "Resolution: 20 x 20"},
    {"baseline.jpg", DetectJpeg, 6, "JPG Picture", "JPG", "Resolution: 48 x 32"},
    {"progressive.jpg", DetectJpeg, 6, "JPG Picture", "JPG", "Resolution: 48 x 32"},
    {"picture.pcx", DetectPcx, 0, "PCX File", "PCX", "Resolution: 40 x 30"},
    {"picture.ilbm", DetectIff, 0, "LBM Picture", "LBM", "Resolution: 40 x 30"},
    {"clip.avi", DetectRiff, 0, "Windows AVI file", "AVI", ""},
    {"stereo16.voc", DetectVoc, 0, "Creative Voice File", "VOC", ""},
    {"movie.mov", DetectMovie, 4, "QuickTime Movie file", "MOV", ""},
    {"movie.mp4", DetectMovie, 4, "MPEG-4 file (isom)", "MP4", ""},
    {"faststart.mp4", DetectMovie, 4, "MPEG-4 file (isom)", "MP4", ""},
    {"info.mp3", DetectMp3Frame, 13, "MPEG Audio file", "MP3", ""},
    {"tagged.mp3", DetectMp3Tag, 0, "MPEG Audio file", "MP3", ""},
    {"xing.mp3", DetectMp3Frame, 13, "MPEG Audio file", "MP3", ""},
    {"plain.mp3", DetectMp3Frames, 0, "MPEG Audio file", "MP3", ""},
    {"plain8k.mp3", DetectMp3Frames, 0, "MPEG Audio file", "MP3", ""},
    {"tone.flac", DetectFlac, 0, "FLAC audio file", "FLA", ""},
    {"stereo.flac", DetectFlac, 0, "FLAC audio file", "FLA", ""},
};

std::string FixtureBytes(const char* name) {
    const std::string bytes = test::ReadWholeFile((Fixtures / name).string());
    EXPECT_FALSE(bytes.empty()) << "missing fixture " << name;
    return bytes;
}

TEST(MediaToolFiles, FoundWholeByTheScan) {
    size_t before = 1001;
    for (const RealFile& f : ToolFiles) {
        SCOPED_TRACE(f.name);
        const std::string bytes = FixtureBytes(f.name);
        const auto finds = test::ScanForFinds(Embed(before, bytes, 333));
        // Other signatures may turn up inside the data; the file's own find is the one at its
        // start.
        const auto own = std::find_if(finds.begin(), finds.end(), [&](const test::Asked& find) {
            return find.position == static_cast<int64_t>(before) && find.label == f.label;
        });
        ASSERT_NE(own, finds.end());
        EXPECT_EQ(own->detail, f.detail);
        EXPECT_EQ(own->savedName.substr(own->savedName.find('.') + 1), f.extension);
        EXPECT_EQ(own->savedBytes.size(), bytes.size());
        EXPECT_TRUE(own->savedBytes == bytes) << "saved bytes differ";
        before += 2;
    }
}

// The real program, saving everything it finds in one file holding them all.
TEST(MediaToolFiles, SavedWholeByTheProgram) {
    test::TempDir dir;
    std::string game = test::Filler(777);
    std::vector<int64_t> offsets;
    for (const RealFile& f : ToolFiles) {
        offsets.push_back(static_cast<int64_t>(game.size()));
        game += FixtureBytes(f.name) + test::Filler(101);
    }
    dir.write("GAME.DAT", game);
    std::filesystem::create_directory(dir.file("out"));
    const test::ProgramRun run =
        test::RunProgram({"--yes", "--json", "-o", "out", "GAME.DAT"}, dir.path());
    ASSERT_EQ(run.exitCode, 0) << run.err;
    std::vector<nlohmann::json> finds;
    std::istringstream lines(run.out);
    for (std::string line; std::getline(lines, line);) finds.push_back(nlohmann::json::parse(line));
    for (size_t i = 0; i < std::size(ToolFiles); ++i) {
        SCOPED_TRACE(ToolFiles[i].name);
        const auto own = std::find_if(finds.begin(), finds.end(), [&](const nlohmann::json& find) {
            return find.at("offset").get<int64_t>() == offsets[i];
        });
        ASSERT_NE(own, finds.end());
        const std::string saved =
            test::ReadWholeFile(dir.file(own->at("saved").get<std::string>()));
        EXPECT_TRUE(saved == FixtureBytes(ToolFiles[i].name)) << "saved bytes differ";
    }
}

// Files from other projects' test sets, through the real scan: each find expected at an offset
// into the file, with its label and exact length.
TEST(MediaCorpusFiles, FoundWithTheirExactLength) {
    const std::filesystem::path corpus = test::CorpusPath();
    const std::filesystem::path pillow = corpus / "python-pillow/Pillow/Tests/images";
    DELVARO_NEED_CORPUS(pillow);
    DELVARO_NEED_CORPUS(corpus / "adplug");
    struct Expected {
        int64_t at;
        const char* label;
        int64_t length;
    };
    struct Case {
        std::filesystem::path path;
        std::vector<Expected> finds;  // at the file's own offsets
    } cases[] = {
        // Its runs carry on across the rows' ends (the first, of 63 bytes, past the first row
        // of 12); its header's 52 rows of 12 bytes are decoded by byte 157, where no palette
        // mark follows. The 679 bytes behind decode to more than the header has room for.
        {pillow / "01r_00.pcx", {{0, "PCX File", 157}}},
        // Exif pictures without "JFIF"; the thumbnails in their application segments are
        // pictures of their own.
        {pillow / "flower2.jpg",
         {{0, "JPG Picture", 86491}, {394, "JPG Picture", 6191}, {8805, "JPG Picture", 6191}}},
        {pillow / "exif-200dpcm.jpg",
         {{0, "JPG Picture", 10949}, {318, "JPG Picture", 858}, {3470, "JPG Picture", 858}}},
        {pillow / "bmp/g/pal8topdown.bmp", {{0, "BMP Picture", 9254}}},
        {pillow / "bmp/g/rgb32bf.bmp", {{0, "BMP Picture", 32578}}},
        {pillow / "bmp/q/rgba32h56.bmp", {{0, "BMP Picture", 32582}}},
        // The 12-byte header of OS/2, whose width and height take 16 bits each.
        {pillow / "bmp/g/pal8os2.bmp", {{0, "BMP Picture", 8986}}},
        // A directory form, then a catalogue of three songs: one file, its songs found besides.
        {corpus / "adplug/adplug/test/testmus/DEMO.XMI",
         {{0, "XMI MIDI file", 26950},
          {34, "XMI MIDI file", 26110},
          {26144, "XMI MIDI file", 216},
          {26360, "XMI MIDI file", 590}}},
    };
    const int64_t before = 333;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path.filename().string());
        const std::string bytes = test::ReadWholeFile(c.path.string());
        ASSERT_FALSE(bytes.empty());
        const auto finds = test::ScanForFinds(Embed(before, bytes, 77));
        for (const Expected& e : c.finds) {
            SCOPED_TRACE(e.at);
            const auto own = std::find_if(finds.begin(), finds.end(), [&](const test::Asked& find) {
                return find.position == before + e.at;
            });
            ASSERT_NE(own, finds.end());
            EXPECT_EQ(own->label, e.label);
            EXPECT_TRUE(own->savedBytes ==
                        bytes.substr(static_cast<size_t>(e.at), static_cast<size_t>(e.length)));
        }
        // Nothing else of these formats at the file's start.
        if (c.finds.empty()) {
            for (const test::Asked& find : finds) EXPECT_NE(find.position, before) << find.label;
        }
    }
}

// Waves of games' data whose form size falls short of their data chunk: madbomber-data's cover
// the header alone (their writer never updated them), pingus-data's is 4 bytes short. Readers
// take the data chunk whole, and so does the find.
TEST(MediaPackageFiles, WavesWhoseFormSizeFallsShortAreWholeAndHigh) {
    const std::filesystem::path files[] = {
        "/usr/share/games/madbomber/sounds/highscore.wav",
        "/usr/share/games/madbomber/sounds/can-shake.wav",
        "/usr/share/games/madbomber/sounds/oneup.wav",
        "/usr/share/games/pingus/data/sounds/letsgo.wav",
    };
    for (const std::filesystem::path& file : files) DELVARO_NEED_CORPUS(file);
    for (const std::filesystem::path& file : files) {
        SCOPED_TRACE(file.string());
        const std::string bytes = test::ReadWholeFile(file.string());
        ASSERT_GT(bytes.size(), 44u);
        const auto find = DetectAt(DetectRiff, Embed(333, bytes, 77), 333);
        ASSERT_TRUE(find);
        EXPECT_EQ(find->length, static_cast<int64_t>(bytes.size()));
        test::ExpectRated(*find, Confidence::High, "");
        const auto finds = test::ScanForFinds(Embed(333, bytes, 77));
        const auto own = std::find_if(finds.begin(), finds.end(), [](const test::Asked& f) {
            return f.position == 333 && f.label == "Windows Wave file";
        });
        ASSERT_NE(own, finds.end());
        EXPECT_TRUE(own->savedBytes == bytes) << "saved bytes differ";
    }
}

// Spoken letters whose writer never set the end-of-stream flag (ogginfo: "EOS not set"), and
// one that has it: each comes out whole, the unflagged ones doubted.
TEST(MediaPackageFiles, OggStreamsWithoutTheEndOfStreamFlagAreWhole) {
    const struct {
        const char* path;
        Confidence confidence;
        const char* reason;
    } cases[] = {
        {"/usr/share/klettres/ar/alpha/a-01.ogg", Confidence::Medium, "no end-of-stream page"},
        {"/usr/share/klettres/ml/syllab/zhuu.ogg", Confidence::Medium, "no end-of-stream page"},
        {"/usr/share/klettres/en/alpha/A.ogg", Confidence::High, ""},
    };
    for (const auto& c : cases) DELVARO_NEED_CORPUS(c.path);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        const std::string bytes = test::ReadWholeFile(c.path);
        ASSERT_GT(bytes.size(), 1000u);
        const auto find = DetectAt(DetectOgg, Embed(333, bytes, 77), 333);
        ASSERT_TRUE(find);
        EXPECT_EQ(find->length, static_cast<int64_t>(bytes.size()));
        test::ExpectRated(*find, c.confidence, c.reason);
        // Followed by another copy of itself, its serial begun again: still apart.
        const auto finds = test::ScanForFinds(Embed(333, bytes + bytes, 77));
        ASSERT_EQ(finds.size(), 2u);
        EXPECT_TRUE(finds[0].savedBytes == bytes) << "saved bytes differ";
        EXPECT_TRUE(finds[1].savedBytes == bytes) << "saved bytes differ";
    }
}

// A game's music of MPEG frames alone, without an ID3 tag or a Xing header: one find, from its
// first frame, whole and high, though every frame of it matches the frame signature.
TEST(MediaPackageFiles, Mp3OfFramesAloneIsOneWholeFind) {
    const std::filesystem::path file =
        "/usr/share/perl5/auto/share/dist/Games-PangZero/UPiPang.mp3";
    DELVARO_NEED_CORPUS(file);
    const std::string bytes = test::ReadWholeFile(file.string());
    ASSERT_GT(bytes.size(), 100000u);
    const std::string embedded = Embed(333, bytes, 77);
    const auto find = DetectAt(DetectMp3Frames, embedded, 333);
    ASSERT_TRUE(find);
    EXPECT_EQ(find->length, static_cast<int64_t>(bytes.size()));
    test::ExpectRated(*find, Confidence::High, "");
    std::vector<test::Asked> mp3;
    for (const test::Asked& f : test::ScanForFinds(embedded)) {
        if (f.label == "MPEG Audio file") mp3.push_back(f);
    }
    ASSERT_EQ(mp3.size(), 1u);
    EXPECT_EQ(mp3[0].position, 333);
    EXPECT_TRUE(mp3[0].savedBytes == bytes) << "saved bytes differ";
}

// A game's picture whose writer put a run past the last row before the palette: readers take
// the palette from the end of the file, and so does the find.
TEST(MediaPackageFiles, PcxWithARunBeforeItsPaletteIsWholeAndHigh) {
    const std::filesystem::path file = "/usr/share/games/heroes/pics/erase.pcx";
    DELVARO_NEED_CORPUS(file);
    const std::string bytes = test::ReadWholeFile(file.string());
    ASSERT_GT(bytes.size(), 897u);
    const auto find = DetectAt(DetectPcx, Embed(333, bytes, 77), 333);
    ASSERT_TRUE(find);
    EXPECT_EQ(find->length, static_cast<int64_t>(bytes.size()));
    test::ExpectRated(*find, Confidence::High, "");
}

// AIFF-C files, their COMM with a compression type: AIFF, whole and high.
TEST(MediaPackageFiles, AiffCFilesAreAiff) {
    const std::filesystem::path audio = "/usr/lib/python3.11/test/audiodata";
    DELVARO_NEED_CORPUS(audio);
    for (const char* name : {"pluck-alaw.aifc", "pluck-ulaw.aifc"}) {
        SCOPED_TRACE(name);
        const std::string bytes = test::ReadWholeFile((audio / name).string());
        ASSERT_GT(bytes.size(), 54u);
        const auto find = DetectAt(DetectForm, Embed(333, bytes, 77), 333);
        ASSERT_TRUE(find);
        EXPECT_EQ(ShownOf(*find), (Shown{333, static_cast<int64_t>(bytes.size()),
                                         "AIFF sound file", "AIF", "", Confidence::High, ""}));
    }
}

// The animations, which only the extended search will call on.
TEST(MediaCorpusFiles, AnimationsFoundWithTheirLengthField) {
    const std::filesystem::path pillow = test::CorpusPath("python-pillow/Pillow/Tests/images");
    DELVARO_NEED_CORPUS(pillow);
    struct Case {
        const char* name;
        int64_t length;
        // Where the file ends with the animation, if that changes it.
        int64_t lengthAtTheEnd = 0;
        Confidence confidenceAtTheEnd = Confidence::High;
        const char* reasonAtTheEnd = "";
    } cases[] = {
        {"a.fli", 102180},
        {"2422.flc", 14572},
        // Its length field says 16910, a byte more than the file holds (its last frame rounded
        // up to even, the pad byte left out): with the byte that follows it, else without.
        {"hopper.fli", 16910, 16909, Confidence::Medium,
         "a byte short of its length: no last pad byte"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string bytes = test::ReadWholeFile((pillow / c.name).string());
        ASSERT_FALSE(bytes.empty());
        const auto find = DetectAt(DetectFli, Embed(333, bytes, 77), 337);
        ASSERT_TRUE(find);
        EXPECT_EQ(ShownOf(*find), (Shown{333, c.length, "AutoDesk Animation", "FLI", "",
                                         Confidence::High, ""}));
        const auto atTheEnd = DetectAt(DetectFli, Embed(333, bytes, 0), 337);
        ASSERT_TRUE(atTheEnd);
        EXPECT_EQ(ShownOf(*atTheEnd),
                  (Shown{333, c.lengthAtTheEnd != 0 ? c.lengthAtTheEnd : c.length,
                         "AutoDesk Animation", "FLI", "", c.confidenceAtTheEnd, c.reasonAtTheEnd}));
    }
}

// Seeded random damage to every fixture: bytes overwritten (mostly in the first hundred, where
// the headers are), fields set to extreme values, the file cut short. Whatever the detector
// answers must lie inside the file; the sanitizer build checks that nothing is read outside.
TEST(MediaToolFiles, MutationsNeverLeadOutsideTheFile) {
    std::mt19937 random(20240601);
    for (const RealFile& f : ToolFiles) {
        SCOPED_TRACE(f.name);
        const std::string original = FixtureBytes(f.name);
        for (int round = 0; round < 3000; ++round) {
            std::string bytes = original;
            const size_t edits = 1 + random() % 4;
            for (size_t e = 0; e < edits; ++e) {
                const size_t span =
                    random() % 2 == 0 ? std::min<size_t>(100, bytes.size()) : bytes.size();
                const size_t at = random() % span;
                static const uint8_t extremes[] = {0x00, 0xFF, 0x7F, 0x80, 0x01, 0xFE};
                const size_t run = random() % 3 == 0 ? 4 : 1;
                for (size_t k = 0; k < run && at + k < bytes.size(); ++k) {
                    bytes[at + k] =
                        static_cast<char>(random() % 2 ? extremes[random() % 6] : random() % 256);
                }
            }
            if (random() % 4 == 0) bytes.resize(random() % bytes.size());
            const std::string file = Embed(3, bytes, random() % 2 ? 0 : 5);
            const auto find = DetectAt(f.detector, file, 3 + f.signatureAt);
            test::ExpectInsideFile(find, file);
        }
    }
}

}  // namespace
}  // namespace delvaro
