#include "extract/interactive_sink.h"

#include <gtest/gtest.h>

#include "console/headless_display.h"
#include "console/screen.h"
#include "platform/test_hooks.h"
#include "scan/command_line.h"
#include "support/fixture_writer.h"
#include "verify/verify.h"

namespace delvaro {
namespace {

// Save-all asks again before a find would pass the output limit (4 x the scanned file's size).
TEST(InteractiveSinkTest, SaveAllAsksBeforeAFindWouldPassTheOutputLimit) {
    test::TempDir dir;
    const std::string source(1000, 's');
    const std::string path = dir.write("GAME.DAT", source);
    const test::ChangeDir inside(dir.path());
    ResetTextMemory();
    struct Recorder : HeadlessDisplay {
        std::vector<std::string> asked;
        int ReadKey() override {
            asked.push_back(RowText(MessageRow) + RowText(DetailLine + 1));
            return HeadlessDisplay::ReadKey();
        }
    } display;
    SetDisplay(&display);
    const ScannedFile file{path, OpenRead(path), 1000};
    // The copies lie inside the long one: asked about as the full screen asks.
    FindFilter filter;
    filter.nested = true;
    InteractiveSink sink(filter);
    sink.session.saveAll = true;
    // Three whole copies, then one of 5000 bytes of which 1000 exist: 4000 bytes, not past.
    for (int i = 0; i < 3; ++i) sink.Offer(Find(0, 1000, FormatId::Uni), 0, file);
    sink.Offer(Find(0, 5000, FormatId::Uni), 0, file);
    EXPECT_TRUE(display.asked.empty());
    display.QueueKey('n');
    sink.Offer(Find(0, 1000, FormatId::Uni), 0, file);
    CloseFile(file.handle);
    SetDisplay(nullptr);
    EXPECT_EQ(display.PendingKeys(), 0u);
    ASSERT_EQ(display.asked.size(), 1u);
    EXPECT_NE(display.asked[0].find("Save it (Y/n/a)?"), std::string::npos) << display.asked[0];
    EXPECT_NE(display.asked[0].find("Save all paused: this find would pass 4000 bytes saved"),
              std::string::npos)
        << display.asked[0];
    EXPECT_FALSE(sink.session.saveAll);
}

// Save-all asks again, too, before a find would leave the disk less free than the margin kept:
// what it then tells is the free space, not the output limit, which is far.
TEST(InteractiveSinkTest, SaveAllAsksBeforeAFindWouldTakeTheMarginOfFreeSpace) {
    test::TempDir dir;
    const std::string path = dir.write("GAME.DAT", std::string(1000, 's'));
    const test::ChangeDir inside(dir.path());
    const std::optional<OutputBudget::Space> space = OutputBudget::SpaceOf(".");
    ASSERT_TRUE(space.has_value());
    InjectFreeSpace(space->margin + 500);
    ResetTextMemory();
    struct Recorder : HeadlessDisplay {
        std::string asked;
        int ReadKey() override {
            asked = RowText(DetailLine + 1);
            return HeadlessDisplay::ReadKey();
        }
    } display;
    SetDisplay(&display);
    const ScannedFile file{path, OpenRead(path), 1000};
    InteractiveSink sink(FindFilter{});
    sink.session.saveAll = true;
    display.QueueKey('n');
    sink.Offer(Find(0, 1000, FormatId::Uni), 0, file);
    CloseFile(file.handle);
    SetDisplay(nullptr);
    InjectFreeSpace(-1);
    EXPECT_NE(display.asked.find("Save all paused: " + std::to_string(space->margin + 500) +
                                 " bytes free on the disk, " + std::to_string(space->margin) +
                                 " kept free"),
              std::string::npos)
        << display.asked;
    EXPECT_FALSE(sink.session.saveAll);
}

// Records the row below the detail line as each question is read.
struct FactsRecorder : HeadlessDisplay {
    std::vector<std::string> facts;
    int ReadKey() override {
        facts.push_back(RowText(12));
        return HeadlessDisplay::ReadKey();
    }
};

TEST(InteractiveSinkTest, TheQuestionShowsLengthAndConfidenceAndLowFindsCanBePassedOver) {
    ResetTextMemory();
    FactsRecorder display;
    SetDisplay(&display);
    const ScannedFile file{"GAME.DAT", 0, 5000};
    Find sure(100, 2308, FormatId::Mod);
    Find junk(200, 9000000, FormatId::Amf);  // runs past the end of the file: 4800 bytes exist
    junk.Doubt(Confidence::Low, "walk fell back to the rest of the file");

    FindFilter filter;
    filter.minConfidence = Confidence::Low;
    InteractiveSink sink(filter);
    display.QueueKeys("nn");
    sink.Offer(sure, sure.start, file);
    sink.Offer(junk, junk.start, file);
    ASSERT_EQ(display.facts.size(), 2u);
    EXPECT_EQ(display.facts[0].substr(1, 37), "Length: 2308 bytes, confidence high  ");
    EXPECT_EQ(display.facts[1].substr(1, 74),
              "Length: 4800 bytes, confidence low: walk fell back to the rest of the file");
    EXPECT_EQ(RowText(12).substr(1, 78), std::string(78, ' '));  // gone once it is answered

    filter.minConfidence = Confidence::Medium;
    InteractiveSink surer(filter);
    display.QueueKeys("n");
    surer.Offer(junk, junk.start, file);  // not asked about
    surer.Offer(sure, sure.start, file);
    EXPECT_EQ(display.facts.size(), 3u);
    EXPECT_EQ(display.PendingKeys(), 0u);
    SetDisplay(nullptr);
}

// The full screen asks about a find inside another, its facts row naming the host; a filter
// without nested passes it unasked, and another file's finds stand under no host of the last.
TEST(InteractiveSinkTest, TheFactsRowNamesTheHostOfANestedFind) {
    ResetTextMemory();
    FactsRecorder display;
    SetDisplay(&display);
    const ScannedFile file{"GAME.DAT", 0, 9000};
    const Find movie(1000, 5000, FormatId::Avi);
    Find frame(1200, 300, FormatId::Jpeg);
    frame.Doubt(Confidence::Medium, "no height");
    InteractiveSink screen(ParseCommandLine({"GAME.DAT"}).filter);
    display.QueueKeys("nnn");
    screen.Offer(movie, movie.start, file);
    screen.Offer(frame, frame.start, file);
    screen.BeginFile(file);
    screen.Offer(frame, frame.start, file);
    ASSERT_EQ(display.facts.size(), 3u);
    EXPECT_EQ(display.facts[1].substr(1, 74),
              "Length: 300 bytes, inside the find at 1000, confidence medium: no height  ");
    EXPECT_EQ(display.facts[2].substr(1, 49), "Length: 300 bytes, confidence medium: no height  ");

    // A host rated lower than its part is not named: a doubtful extent vouches for no real file.
    Find doubtful = movie;
    doubtful.Doubt(Confidence::Medium, "chunks do not fill the form");
    const Find sure(1200, 300, FormatId::Jpeg);
    InteractiveSink rated(ParseCommandLine({"GAME.DAT"}).filter);
    display.QueueKeys("nnn");
    rated.Offer(doubtful, doubtful.start, file);
    rated.Offer(sure, sure.start, file);
    rated.Offer(frame, frame.start, file);
    ASSERT_EQ(display.facts.size(), 6u);
    EXPECT_EQ(display.facts[4].substr(1, 37), "Length: 300 bytes, confidence high   ");
    EXPECT_NE(display.facts[5].find("inside the find at 1000,"), std::string::npos)
        << display.facts[5];

    FindFilter listed;
    InteractiveSink batchLike(listed);
    display.QueueKeys("n");
    batchLike.Offer(movie, movie.start, file);
    batchLike.Offer(frame, frame.start, file);  // not asked about
    EXPECT_EQ(display.facts.size(), 7u);
    EXPECT_EQ(display.PendingKeys(), 0u);
    SetDisplay(nullptr);
}

// With verification the decoder's no makes the find low before it is asked about: the least
// confidence then passes it over, and where it is asked, its row gives the decoder's reason.
TEST(InteractiveSinkTest, AFindItsDecoderRejectsIsLowBeforeItIsAsked) {
    if (!VerifyCovers(FormatId::Midi)) GTEST_SKIP() << "this build verifies nothing";
    test::TempDir dir;
    test::Bytes midi;  // a header chunk and a track of bytes that are no events
    midi.text("MThd").be32(6).be16(0).be16(1).be16(96).text("MTrk").be32(64).fill(64, 0x80);
    const std::string path = dir.write("SONG.MID", midi.str());
    ResetTextMemory();
    FactsRecorder display;
    SetDisplay(&display);
    const ScannedFile file{path, OpenRead(path), static_cast<int64_t>(midi.size())};
    const Find song(0, static_cast<int64_t>(midi.size()), FormatId::Midi);
    for (const Confidence least : {Confidence::Low, Confidence::Medium}) {
        FindFilter filter;
        filter.minConfidence = least;
        InteractiveSink sink(filter);
        sink.verify = true;
        if (least == Confidence::Low) display.QueueKeys("n");
        sink.Offer(song, 0, file);
        EXPECT_EQ(sink.Finds(), least == Confidence::Low ? 1 : 0);
    }
    CloseFile(file.handle);
    SetDisplay(nullptr);
    EXPECT_EQ(display.PendingKeys(), 0u);
    ASSERT_EQ(display.facts.size(), 1u);
    EXPECT_NE(display.facts[0].find("Length: 86 bytes, not verified, confidence low: decoder: "),
              std::string::npos)
        << display.facts[0];
}

// After a save its name stays on the message row; types not asked for pass unasked; the closing
// line counts the finds asked about, the files saved and their bytes.
TEST(InteractiveSinkTest, ASaveLeavesItsNameAndTheRunCountsWhatItDid) {
    test::TempDir dir;
    const std::string path = dir.write("GAME.DAT", std::string(1000, 's'));
    const test::ChangeDir inside(dir.path());
    ResetTextMemory();
    HeadlessDisplay display;
    SetDisplay(&display);
    const ScannedFile file{path, OpenRead(path), 1000};
    FindFilter filter;
    filter.types = {"uni"};
    InteractiveSink sink(filter);
    sink.Offer(Find(0, 100, FormatId::Mod), 0, file);  // not asked: no key is read
    display.QueueKeys("y\r");
    sink.Offer(Find(10, 300, FormatId::Uni), 10, file);
    EXPECT_EQ(RowText(MessageRow).substr(1, 26), "Saved as 1.UNI (300 bytes)");
    display.QueueKeys("y\x1B");  // Esc at the name: not saved
    sink.Offer(Find(20, 400, FormatId::Uni), 20, file);
    display.QueueKeys("n");
    sink.Offer(Find(30, 500, FormatId::Uni), 30, file);
    CloseFile(file.handle);
    SetDisplay(nullptr);
    EXPECT_EQ(display.PendingKeys(), 0u);
    EXPECT_EQ(CompletedText(sink), "Scan completed: 3 finds, 1 file saved, 300 bytes written");
}

}  // namespace
}  // namespace delvaro
