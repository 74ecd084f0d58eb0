// The decoder's verdict on a find's rating: a no makes it low with the decoder's words, and
// nothing raises it.
#include "extract/batch_console.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <vector>

#include "platform/file_services.h"
#include "support/fixture_writer.h"

namespace delvaro {
namespace {

TEST(JudgeByDecoderTest, ANoMakesTheFindLowAndNothingElseChangesItsRating) {
    const struct {
        const char* name;
        Verification verification;
        Confidence rated;
        std::string reason;
        Confidence judged;
        std::string judgedReason;
    } cases[] = {
        {"a no, with the decoder's words", {false, {}, "the decoder rejected it: bad code"},
         Confidence::High, "", Confidence::Low, "decoder: bad code"},
        {"a no without words", {false, {}, "the decoder rejected it"}, Confidence::Medium,
         "an odd version", Confidence::Low, "decoder: rejected"},
        {"a decoder that crashed", {false, {}, "decoder crashed"}, Confidence::High, "",
         Confidence::Low, "decoder: decoder crashed"},
        // A long real file may need more than the decoder's budget: that says nothing of it.
        {"a decoder out of its time", {false, {}, "timed out"}, Confidence::High, "",
         Confidence::High, ""},
        {"a decoder out of its memory", {false, {}, "out of memory"}, Confidence::Medium,
         "an odd version", Confidence::Medium, "an odd version"},
        {"a find already low keeps the detector's reason", {false, {}, "the decoder rejected it"},
         Confidence::Low, "rest of file", Confidence::Low, "rest of file"},
        {"a yes raises nothing", {true, 12.5, ""}, Confidence::Medium, "an odd version",
         Confidence::Medium, "an odd version"},
        {"no verdict changes nothing", {std::nullopt, {}, "too large to verify"},
         Confidence::High, "", Confidence::High, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Find find(100, 2000, FormatId::Mod);
        find.confidence = c.rated;
        find.reason = c.reason;
        JudgeByDecoder(find, c.verification);
        EXPECT_EQ(find.confidence, c.judged);
        EXPECT_EQ(find.reason, c.judgedReason);
    }
}

// Once the end is asked, the finds still offered (the rest of a chunk, of a file found ahead) are
// neither listed nor saved: the run writes nothing after the signal.
TEST(BatchConsoleTest, NothingIsTakenOnceTheEndIsAsked) {
    struct Token final : StopCheck {
        bool StopRequested() override { return asked; }
        bool asked = false;
    } token;
    test::TempDir dir;
    const std::string path = dir.write("A.BIN", std::string(1000, 'x'));
    BatchChoices choices;
    choices.save = true;
    choices.outputDirectory = dir.file("out");
    std::filesystem::create_directory(choices.outputDirectory);
    FindFilter filter;
    filter.minConfidence = Confidence::Low;
    std::vector<int64_t> told;
    BatchConsole console(choices, filter, [&](const FindFacts& find) { told.push_back(find.offset); },
                         &token);
    const ScannedFile file{path, OpenRead(path), 1000};
    console.BeginFile(file);
    console.Offer(Find(10, 20, FormatId::Custom), 10, file);
    token.asked = true;
    console.Offer(Find(50, 20, FormatId::Custom), 50, file);
    token.asked = false;  // asked once is asked for good
    console.Offer(Find(90, 20, FormatId::Custom), 90, file);
    CloseFile(file.handle);
    EXPECT_EQ(told, (std::vector<int64_t>{10}));
    EXPECT_EQ(console.Saved(), 1);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(choices.outputDirectory),
                            std::filesystem::directory_iterator{}),
              1);
}

}  // namespace
}  // namespace delvaro
