// The decoder's verdict on a find's rating: a no makes it low with the decoder's words, and
// nothing raises it.
#include "extract/batch_console.h"

#include <gtest/gtest.h>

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

}  // namespace
}  // namespace delvaro
