#include "console/keyboard.h"

#include <gtest/gtest.h>

#include <vector>

#include "console/display.h"
#include "console/headless_display.h"
#include "console/screen.h"

namespace delvaro {
namespace {

class KeyboardTest : public ::testing::Test {
protected:
    void SetUp() override {
        ResetTextMemory();
        SetDisplay(&display);
    }
    void TearDown() override { SetDisplay(nullptr); }

    // The save prompt of the output name.
    std::string EditName(const std::string& keys, const std::string& defaultName = "7.MOD") {
        display.QueueKeys(keys);
        return EditLine(2, MessageRow, 121, 121, defaultName, "Enter filename: ", 62,
                        CharacterRange(33, 126));
    }

    HeadlessDisplay display;
};

TEST_F(KeyboardTest, EditLineKeyCases) {
    const std::string bs(1, KeyBackspace);
    const std::string enter(1, KeyEnter);
    const std::string esc(1, KeyEsc);
    struct Case {
        std::string keys;
        std::string defaultText;
        std::string result;
    } cases[] = {
        {enter, "7.MOD", "7.MOD"},
        {enter, "", ""},
        {esc, "7.MOD", "7.MOD"},
        {"ab" + bs + bs + enter, "7.MOD", "7.MOD"},
        {"ab" + bs + esc, "7.MOD", "a"},
        {bs + bs + "x" + enter, "7.MOD", "x"},
        {"a b" + enter, "", "ab"},                    // the blank is not allowed in a name
        {"!~" + enter, "", "!~"},
        {std::string(63, 'n') + enter, "", std::string(62, 'n')},  // the 63rd is dropped
        {std::string("\x00\x00q", 3) + enter, "", "q"},            // cursor keys give 0
        {std::string("\x7F\x80q", 3) + enter, "", "q"},            // above 126 is not allowed
    };
    for (const Case& c : cases) {
        EXPECT_EQ(EditName(c.keys, c.defaultText), c.result) << c.keys;
        EXPECT_EQ(display.PendingKeys(), 0u);
    }
}

TEST_F(KeyboardTest, EditLineDrawsPromptDotsAndDefaultThenReplacesTheDefault) {
    display.QueueKeys("x");
    display.QueueKey(KeyEnter);
    WriteAt(">DELVAR ", 2, 24, 7);
    const std::string typed =
        EditLine(2, 24, 7, 7, "", ">DELVAR ", 70, CharacterRange(32, 255));
    EXPECT_EQ(typed, "x");
    // The prompt and what was typed stay; the message row is cleared; the cursor is hidden.
    EXPECT_EQ(RowText(24).substr(1, 9), ">DELVAR x");
    EXPECT_EQ(CellAt(11, 24)->character, PlaceholderDot);
    EXPECT_EQ(CellAt(79, 24)->character, PlaceholderDot);
    EXPECT_EQ(CellAt(80, 24)->character, 0);
    EXPECT_EQ(*CellAt(2, MessageRow), (Cell{' ', AttrClearedRow}));
    EXPECT_FALSE(display.cursorVisible);
}

TEST_F(KeyboardTest, EditLineReplacesTheDefaultWithDotsOnTheFirstAcceptedKey) {
    // Records the field as each key is read.
    struct Recorder : HeadlessDisplay {
        std::vector<std::string> fields;
        int ReadKey() override {
            fields.push_back(RowText(MessageRow).substr(17, 8));
            return HeadlessDisplay::ReadKey();
        }
    } recorder;
    SetDisplay(&recorder);
    recorder.QueueKeys("\x01q");  // 1 is not allowed: dropped without a sign
    recorder.QueueKey(KeyEnter);
    EXPECT_EQ(EditLine(2, MessageRow, 121, 121, "12.MOD", "Enter filename: ", 62,
                       CharacterRange(33, 126)),
              "q");
    const std::string dots(1, static_cast<char>(PlaceholderDot));
    ASSERT_EQ(recorder.fields.size(), 3u);
    EXPECT_EQ(recorder.fields[0], "12.MOD" + dots + dots);
    EXPECT_EQ(recorder.fields[1], "12.MOD" + dots + dots);  // the dropped key changed nothing
    EXPECT_EQ(recorder.fields[2], "q" + std::string(7, static_cast<char>(PlaceholderDot)));
}

TEST_F(KeyboardTest, EditLineShowsTheCursorAtTheEndOfTheTypedText) {
    // The cursor stands where the next character would go when the last key is read.
    display.QueueKeys("ab");
    display.QueueKey(KeyEnter);
    EditName("");
    EXPECT_EQ(display.cursorRow, MessageRow);
    EXPECT_EQ(display.cursorColumn, 20);  // the field starts at 18; two characters typed
}

TEST_F(KeyboardTest, WaitKeyClearsTheMessageRowAndTheMarker) {
    WriteAt("Scan completed", 2, MessageRow, 121);
    display.QueueKey(KeyEnter);
    WaitKey();
    EXPECT_EQ(*CellAt(2, MessageRow), (Cell{' ', AttrClearedRow}));
    EXPECT_EQ(*CellAt(2, KeyWaitRow), (Cell{' ', AttrClearedRow}));
}

TEST_F(KeyboardTest, WaitKeyShowsTheBlinkingMarkerWhileItWaits) {
    display.QueueKey(KeyEnter);
    WriteAt("Scan completed", 2, MessageRow, 121);
    // Look at the marker as the wait begins: the first key is read after it is drawn.
    struct Spy : HeadlessDisplay {
        Cell seen{};
        int ReadKey() override {
            seen = *CellAt(2, KeyWaitRow);
            return KeyEnter;
        }
    } spy;
    SetDisplay(&spy);
    WaitKey();
    EXPECT_EQ(spy.seen, (Cell{CharSquare, 252}));
}

TEST_F(KeyboardTest, EscapeEndsTheProgramFromAKeyWait) {
    EXPECT_EXIT(
        {
            display.QueueKey(KeyEsc);
            WaitKey();
        },
        ::testing::ExitedWithCode(0), "the run ended: Esc pressed");
}

TEST(UpperCase, ChangesOnlyTheSmallLetters) {
    std::string name = "song_07.mod\x82\xE1z";
    UpperCase(name);
    EXPECT_EQ(name, "SONG_07.MOD\x82\xE1Z");
}

}  // namespace
}  // namespace delvaro
