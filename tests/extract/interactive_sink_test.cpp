#include "extract/interactive_sink.h"

#include <gtest/gtest.h>

#include "console/headless_display.h"
#include "console/screen.h"
#include "support/fixture_writer.h"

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
    InteractiveSink sink;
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

}  // namespace
}  // namespace delvaro
