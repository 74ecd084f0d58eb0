/*
 * Checks how ReportFind asks whether to save a find: which keys mean yes, no or save-all, how a
 * long label is fitted into the row, and what stays on the screen afterwards. The fixture's
 * display copies the question at the moment a key is read, since the row is blank again once
 * ReportFind returns. Keys are queued before the call.
 */
#include "extract/report_find.h"

#include <gtest/gtest.h>

#include "console/headless_display.h"
#include "console/keyboard.h"
#include "console/screen.h"

namespace delvaro {
namespace {

// Records the message row as the key is read.
struct QuestionRecorder : HeadlessDisplay {
    std::string question;
    int ReadKey() override {
        // The row below is kept too, so a question running past column 80 would show up from
        // character 80 on.
        question = RowText(MessageRow) + RowText(MessageRow + 1);
        return HeadlessDisplay::ReadKey();
    }
};

class ReportFindTest : public ::testing::Test {
protected:
    void SetUp() override {
        ResetTextMemory();
        SetDisplay(&display);
        session = SaveSession{};
        // Gives the detail line some text, so that a kept line can be told from a blanked one.
        WriteAt("Title: song", 2, DetailLine, AttrDetail);
    }
    void TearDown() override { SetDisplay(nullptr); }
    QuestionRecorder display;
    SaveSession session;
};

TEST_F(ReportFindTest, KeyTable) {
    struct Case {
        int key;
        bool save, saveAll, detailKept;
    } cases[] = {
        {KeyEnter, true, false, true}, {'Y', true, false, true},   {'y', true, false, true},
        {'A', true, true, true},       {'a', true, true, true},    {'N', false, false, false},
        {'n', false, false, false},    {' ', false, false, false}, {0, false, false, false},
    };
    for (const Case& c : cases) {
        // Run by hand so that no case inherits the session or the screen of the one before.
        SetUp();
        display.QueueKey(c.key);
        EXPECT_EQ(ReportFind("4 Channel MOD File", 1234, session), c.save) << c.key;
        EXPECT_EQ(session.saveAll, c.saveAll) << c.key;
        EXPECT_EQ(RowText(DetailLine).substr(1, 11), c.detailKept ? "Title: song" : std::string(11, ' '));
        if (!c.detailKept) {
            // Column 48 is the last one blanked: 2 + 47 - 1.
            EXPECT_EQ(CellAt(48, DetailLine)->attribute, AttrMessage);
            EXPECT_EQ(CellAt(49, DetailLine)->attribute, 7);  // 47 blanks from column 2
        }
        EXPECT_EQ(RowText(MessageRow).substr(0, 79), std::string(79, ' '));
        EXPECT_EQ(CellAt(40, MessageRow)->attribute, AttrClearedRow);
    }
}

TEST_F(ReportFindTest, TheQuestionShowsLabelAndPositionOnItsRow) {
    display.QueueKey('n');
    ReportFind("4 Channel MOD File", 0, session);
    EXPECT_EQ(display.question.substr(0, 58),
              " 4 Channel MOD File found at position 0. Save it (Y/n/a)? ");
    display.QueueKey('n');
    // The text after the label takes 47 characters here, which leaves 31 of the 78 columns: 28
    // letters and three dots.
    const std::string label(40, 'L');
    ReportFind(label, 5000000000, session);
    // 87 characters would run over the rule below: the label is cut, the rest stays whole.
    EXPECT_EQ(display.question.substr(1, 78),
              std::string(28, 'L') + "... found at position 5000000000. Save it (Y/n/a)?");
    EXPECT_EQ(display.question.substr(80, 80), std::string(80, '\0'));  // the row below untouched
}

TEST_F(ReportFindTest, SaveAllAnswersWithoutShowingOrReading) {
    session.saveAll = true;
    WriteAt("something", 2, MessageRow, AttrMessage);
    const TextGrid before = TextMemory();
    // Must still be pending at the end; if it were read, it would turn the find down.
    display.QueueKey('n');
    EXPECT_TRUE(ReportFind("4 Channel MOD File", 10, session));
    EXPECT_EQ(TextMemory(), before);
    EXPECT_EQ(display.PendingKeys(), 1u);
}

TEST_F(ReportFindTest, EscEndsTheProgram) {
    // The statement runs in a child process. Exit code 5 would mean that ReportFind had returned,
    // so code 0 shows that the program ended inside it.
    EXPECT_EXIT(
        {
            display.QueueKey(KeyEsc);
            ReportFind("4 Channel MOD File", 10, session);
            std::_Exit(5);
        },
        ::testing::ExitedWithCode(0), "the run ended: Esc pressed");
}

}  // namespace
}  // namespace delvaro
