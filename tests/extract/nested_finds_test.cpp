// Finds inside other finds: the rule on ranges, then real scans of containers built byte by byte.
#include "extract/nested_finds.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "scan/batch_run.h"
#include "scan/command_line.h"
#include "support/detector_testing.h"
#include "support/fixture_writer.h"
#include "verify/verify.h"

namespace delvaro {
namespace {

using test::Bytes;

// One find handed on, and what the rule makes of it. newFile: another file's finds begin first.
struct Step {
    int64_t start;
    int64_t length;
    bool listed;
    std::optional<int64_t> inside;
    Confidence rated = Confidence::High;
    bool restOfData = false;
    bool newFile = false;
};

TEST(NestedFinds, TheInnermostListedHostRatedNoLowerWhoseLengthIsItsOwn) {
    constexpr Confidence Low = Confidence::Low, Medium = Confidence::Medium, High = Confidence::High;
    struct Case {
        const char* what;
        bool listNested;
        std::vector<Step> steps;
    } cases[] = {
        {"a part of its host", false, {{100, 900, true, {}}, {200, 100, false, 100}}},
        {"listed, with the host", true, {{100, 900, true, {}}, {200, 100, true, 100}}},
        {"two levels: the innermost named",
         true,
         {{0, 1000, true, {}}, {100, 400, true, 0}, {200, 100, true, 100}, {600, 10, true, 0}}},
        // The middle one is not listed, so it hosts nothing; the outer one still does.
        {"two levels, the middle left out",
         false,
         {{0, 1000, true, {}}, {100, 400, false, 0}, {200, 100, false, 0}}},
        {"begins inside, ends past", false, {{0, 1000, true, {}}, {900, 200, true, {}}}},
        {"the very range of its host", false, {{0, 1000, true, {}}, {0, 1000, true, {}}}},
        {"one after the other", false, {{0, 1000, true, {}}, {1000, 10, true, {}}}},
        {"a host of the rest of the data",
         false,
         {{0, 1000, true, {}, High, true}, {200, 100, true, {}}}},
        // The extended search goes over a chunk before the signatures do, and a MOD begins 1080
        // bytes before its signature: a find may come after one that begins past its host.
        {"handed on after a later one",
         false,
         {{0, 1000, true, {}}, {1200, 100, true, {}}, {500, 200, false, 0}}},
        {"a host that begins before the file", false, {{-40, 1000, true, {}}, {10, 5, false, 0}}},
        {"a new file", false, {{0, 1000, true, {}}, {100, 10, true, {}, High, false, true}}},
        // A doubtful extent may vouch only for finds no surer than itself.
        {"a host rated lower than its part",
         false,
         {{0, 1000, true, {}, Medium}, {100, 10, true, {}, High}, {200, 10, false, 0, Medium},
          {300, 10, false, 0, Low}}},
        {"a low host hides only low parts",
         false,
         {{0, 1000, true, {}, Low}, {100, 10, true, {}, Medium}, {200, 10, false, 0, Low}}},
        // The part listed for its rating is a host of its own, of the parts no surer than it.
        {"a part surer than its host hosts in turn",
         false,
         {{0, 1000, true, {}, Low}, {100, 400, true, {}, High}, {200, 10, false, 100, High}}},
        {"the innermost host rated no lower is named",
         true,
         {{0, 1000, true, {}, High},
          {100, 400, true, 0, Low},
          {200, 100, true, 0, Medium},
          {250, 10, true, 200, Medium},
          {300, 10, true, 100, Low}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        NestedFinds nesting(c.listNested);
        int64_t leftOut = 0;
        for (const Step& step : c.steps) {
            if (step.newFile) nesting.BeginFile();
            Find find(step.start, step.length, FormatId::Jpeg);
            find.confidence = step.rated;
            find.restOfData = step.restOfData;
            const NestedFinds::Verdict verdict = nesting.Judge(find);
            if (verdict.listed) nesting.Host(find);
            EXPECT_EQ(verdict.listed, step.listed) << step.start;
            EXPECT_EQ(verdict.inside, step.inside) << step.start;
            if (!step.listed) ++leftOut;
        }
        EXPECT_EQ(nesting.LeftOut(), leftOut);
    }
}

const std::filesystem::path Fixtures =
    std::filesystem::path(__FILE__).parent_path().parent_path() / "detect/media/fixtures";

std::string Fixture(const char* name) {
    const std::string bytes = test::ReadWholeFile((Fixtures / name).string());
    EXPECT_FALSE(bytes.empty()) << "missing fixture " << name;
    return bytes;
}

// A RIFF chunk, padded to an even length.
std::string Chunk(std::string_view id, const std::string& body) {
    Bytes b;
    b.text(id).le32(static_cast<uint32_t>(body.size())).text(body);
    if (body.size() % 2 != 0) b.u8(0);
    return b.str();
}

std::string Riff(std::string_view form, const std::string& chunks) {
    return Chunk("RIFF", std::string(form) + chunks);
}

std::string Wave(const std::string& data) {
    Bytes format;
    format.le16(1).le16(1).le32(8000).le32(8000).le16(1).le16(8);  // PCM, mono, 8 bits
    return Riff("WAVE", Chunk("fmt ", format.str()) + Chunk("data", data));
}

// An AVI whose movie list holds the frames as compressed video chunks.
std::string Avi(const std::vector<std::string>& frames) {
    std::string movie = "movi";
    for (const std::string& frame : frames) movie += Chunk("00dc", frame);
    return Riff("AVI ", Chunk("LIST", "hdrl" + Chunk("avih", std::string(56, '\0'))) +
                            Chunk("LIST", movie));
}

// A picture whose Exif segment holds its thumbnail, then its own tables, frame and scan.
std::string ExifJpeg(const std::string& thumbnail) {
    Bytes b;
    const std::string exif = std::string("Exif\0\0", 6) + thumbnail;
    b.u8(0xFF).u8(0xD8).u8(0xFF).u8(0xE1).be16(static_cast<uint16_t>(exif.size() + 2)).text(exif);
    b.u8(0xFF).u8(0xDB).be16(67).u8(0).fill(64, 1);
    b.u8(0xFF).u8(0xC0).be16(11).u8(8).be16(32).be16(48).u8(1).u8(1).u8(0x11).u8(0);
    b.u8(0xFF).u8(0xDA).be16(8).u8(1).u8(1).u8(0).u8(0).u8(63).u8(0);
    b.text("\x12\x34\xFF\x00\x56").u8(0xFF).u8(0xD9);
    return b.str();
}

class NestedRunTest : public ::testing::Test {
protected:
    int Run(const std::vector<std::string>& arguments) {
        const CommandLine command = ParseCommandLine(arguments);
        EXPECT_TRUE(command.action == CommandLine::Action::List ||
                    command.action == CommandLine::Action::Save)
            << command.error;
        const test::ChangeDir inside(dir.path());
        std::ostringstream o, e;
        const int code = RunBatch(command, o, e, false);
        out = o.str();
        err = e.str();
        return code;
    }

    // The finds of a --json listing as (offset, ext, inside or -1).
    std::vector<std::tuple<int64_t, std::string, int64_t>> Listed() const {
        std::vector<std::tuple<int64_t, std::string, int64_t>> finds;
        std::stringstream in(out);
        for (std::string line; std::getline(in, line);) {
            const nlohmann::json find = nlohmann::json::parse(line);
            finds.emplace_back(find.at("offset"), find.at("ext"),
                               find.contains("inside") ? find.at("inside").get<int64_t>() : -1);
        }
        return finds;
    }

    test::TempDir dir;
    std::string out, err;
};

using Listing = std::vector<std::tuple<int64_t, std::string, int64_t>>;

TEST_F(NestedRunTest, NestedFindsStandUnderTheirHost) {
    const std::string jpeg = Fixture("baseline.jpg");
    const std::string ogg = Fixture("short.ogg");
    const std::string exif = ExifJpeg(jpeg);
    const auto at = [](size_t offset) { return static_cast<int64_t>(offset); };
    // Bytes before and after each layout, where no signature begins.
    const size_t before = 500;
    // A container of no known form whose chunks do not fill it: rated low.
    const std::string doubtful =
        Riff("ABCD", Bytes().text("junk").le32(static_cast<uint32_t>(jpeg.size())).str() + jpeg +
                         std::string(99, '\xFF'));
    // Its signature only: the module runs to the end of the file.
    const std::string restOfFile = "Extreme0" + test::Filler(40) + jpeg;
    // A sound's form and nothing of its chunks: rated medium, it cannot vouch for the picture.
    const std::string png = Fixture("picture.png");
    const std::string bareForm =
        Bytes().text("RIFF").le32(static_cast<uint32_t>(4 + 40 + png.size() + 20)).text("WAVE")
            .str() + test::Filler(40) + png + test::Filler(20);
    // The sound's data ends inside the picture, which goes on behind it.
    const std::string cut = Wave(test::Filler(40) + jpeg.substr(0, 100)) + jpeg.substr(100);
    struct Case {
        const char* what;
        std::string bytes;
        std::vector<std::string> options;
        Listing byDefault;  // inside: -1 for none
        Listing withNested;
        const char* summary;  // of the listing by default
    } cases[] = {
        {"a thumbnail in its picture's Exif segment", exif, {},
         {{at(before), "JPG", -1}},
         {{at(before), "JPG", -1}, {at(before + 12), "JPG", at(before)}},
         "1 find (1 inside other finds left out)"},
        {"an Ogg stream in a sound's data", Wave(ogg), {},
         {{at(before), "WAV", -1}},
         {{at(before), "WAV", -1}, {at(before + 44), "OGG", at(before)}},
         "1 find (1 inside other finds left out)"},
        {"a movie's frames", Avi({jpeg, jpeg, jpeg}), {},
         {{at(before), "AVI", -1}},
         {{at(before), "AVI", -1},
          {at(before + 108), "JPG", at(before)},
          {at(before + 108 + jpeg.size() + 8 + jpeg.size() % 2), "JPG", at(before)},
          {at(before + 108 + 2 * (jpeg.size() + 8 + jpeg.size() % 2)), "JPG", at(before)}},
         "1 find (3 inside other finds left out)"},
        {"two levels: a picture with its thumbnail in a movie", Avi({exif}), {},
         {{at(before), "AVI", -1}},
         {{at(before), "AVI", -1},
          {at(before + 108), "JPG", at(before)},
          {at(before + 120), "JPG", at(before + 108)}},
         "1 find (2 inside other finds left out)"},
        {"a host rated low", doubtful, {},
         {{at(before + 20), "JPG", -1}},
         {{at(before + 20), "JPG", -1}},
         "1 find (1 of less than medium confidence left out)"},
        {"a host rated low, listed at the level asked", doubtful, {"--all"},
         {{at(before), "RFF", -1}, {at(before + 20), "JPG", -1}},
         {{at(before), "RFF", -1}, {at(before + 20), "JPG", -1}},
         "2 finds, 0 files saved"},
        {"a host rated lower than the picture inside it", bareForm, {},
         {{at(before), "WAV", -1}, {at(before + 52), "PNG", -1}},
         {{at(before), "WAV", -1}, {at(before + 52), "PNG", -1}},
         "2 finds, 0 files saved"},
        {"a host of the rest of the file", restOfFile, {},
         {{at(before), "AMS", -1}, {at(before + 48), "JPG", -1}},
         {{at(before), "AMS", -1}, {at(before + 48), "JPG", -1}},
         "2 finds, 0 files saved"},
        {"a picture that begins inside a sound and ends past it", cut, {},
         {{at(before), "WAV", -1}, {at(before + 84), "JPG", -1}},
         {{at(before), "WAV", -1}, {at(before + 84), "JPG", -1}},
         "2 finds, 0 files saved"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        dir.write("GAME.DAT", test::Embed(before, c.bytes, 300));
        std::vector<std::string> options = {"--list", "--json", "GAME.DAT"};
        options.insert(options.end(), c.options.begin(), c.options.end());
        ASSERT_EQ(Run(options), 0) << err;
        EXPECT_EQ(Listed(), c.byDefault) << out;
        EXPECT_NE(err.find(c.summary), std::string::npos) << err;
        options.push_back("--nested");
        ASSERT_EQ(Run(options), 0) << err;
        EXPECT_EQ(Listed(), c.withNested) << out;
    }
}

// --yes saves the movie alone unless --nested asks for its frames; a text line names the host.
TEST_F(NestedRunTest, SavesLeaveNestedFindsOutUnlessAskedFor) {
    const std::string jpeg = Fixture("baseline.jpg");
    dir.write("GAME.DAT", test::Embed(500, Avi({jpeg, jpeg}), 300));
    const auto saved = [&](const std::string& folder) {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(dir.file(folder))) {
            names.push_back(entry.path().filename().string());
        }
        std::sort(names.begin(), names.end());
        return names;
    };
    ASSERT_EQ(Run({"--yes", "-o", "all", "GAME.DAT"}), 0) << err;
    EXPECT_EQ(saved("all"), std::vector<std::string>{"1.AVI"});
    EXPECT_NE(err.find("1 find (2 inside other finds left out), 1 file saved"), std::string::npos)
        << err;
    ASSERT_EQ(Run({"--yes", "--nested", "-o", "parts", "GAME.DAT"}), 0) << err;
    EXPECT_EQ(saved("parts"), (std::vector<std::string>{"1.AVI", "2.JPG", "3.JPG"}));
    EXPECT_EQ(test::ReadWholeFile(dir.file("parts/2.JPG")), jpeg);
    ASSERT_EQ(Run({"--list", "--nested", "--hex", "GAME.DAT"}), 0) << err;
    const std::string frame = out.substr(out.find('\n') + 1);
    EXPECT_NE(frame.find("  Resolution: 48 x 32  [inside 0x1F4]\n"), std::string::npos) << out;
}

// A find hidden inside its host costs no decoder: a tune the decoder would reject, in a sound's
// data, is counted as a part of the sound, not as a find its decoder made low.
TEST_F(NestedRunTest, AHiddenFindIsNotVerified) {
    if (!VerifyCovers(FormatId::Midi)) GTEST_SKIP() << "this build verifies nothing";
    Bytes tune;  // a header the detector rates high, then a track of no events
    tune.text("MThd").be32(6).be16(0).be16(1).be16(96).text("MTrk").be32(64).fill(64, 0x80);
    dir.write("GAME.DAT", test::Embed(500, Wave(test::Filler(40) + tune.str()), 300));
    ASSERT_EQ(Run({"--list", "--json", "--verify", "GAME.DAT"}), 0) << err;
    EXPECT_EQ(Listed(), (Listing{{500, "WAV", -1}})) << out;
    EXPECT_NE(err.find("1 find (1 inside other finds left out)"), std::string::npos) << err;
    // Asked for, it is verified, and its decoder's no makes it low.
    ASSERT_EQ(Run({"--list", "--json", "--verify", "--nested", "GAME.DAT"}), 0) << err;
    EXPECT_NE(err.find("1 find (1 of less than medium confidence left out)"), std::string::npos)
        << err;
}

// A file's finds stand under its own hosts only, however many files are scanned at once.
TEST_F(NestedRunTest, EachFileBeginsWithoutAHost) {
    const std::string jpeg = Fixture("baseline.jpg");
    const std::string movie = Avi({jpeg});
    // The second file's picture stands where the first's frame does.
    dir.write("A.DAT", movie + test::Filler(200));
    dir.write("B.DAT", test::Filler(108) + jpeg + test::Filler(200));
    for (const char* jobs : {"1", "2"}) {
        SCOPED_TRACE(jobs);
        ASSERT_EQ(Run({"--list", "--json", "-j", jobs, "A.DAT", "B.DAT"}), 0) << err;
        EXPECT_EQ(Listed(), (Listing{{0, "AVI", -1}, {108, "JPG", -1}})) << out;
        EXPECT_NE(out.find("B.DAT"), std::string::npos) << out;
    }
}

}  // namespace
}  // namespace delvaro
