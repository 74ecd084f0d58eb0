/*
 * Scripted key presses drive the console's line editor and key wait, and the tests compare the
 * returned text, the text memory and the cursor with what a user should get. The reading calls run
 * to their end before a test goes on, so the keys are queued first. Screen states that are gone
 * once a call returns are caught by displays whose ReadKey is overridden: it runs in the middle of
 * the call and copies the cells before handing over a key.
 */
#include "console/keyboard.h"
#include "platform/text.h"

#include <gtest/gtest.h>

#include <vector>

#include "console/display.h"
#include "console/headless_display.h"
#include "console/screen.h"

namespace delvaro {
namespace {

class KeyboardTest : public ::testing::Test {
protected:
    // Text memory and the current display are shared state outside the fixture, so both are set
    // anew: cells left by one test would otherwise show up in the next.
    void SetUp() override {
        ResetTextMemory();
        SetDisplay(&display);
    }
    // Runs while the display member still exists, so the shared pointer is let go before its
    // target is destroyed.
    void TearDown() override { SetDisplay(nullptr); }

    // The save prompt of the output name; keys are bytes, or code points through QueueKey.
    EditedLine EditName(const std::vector<int>& keys, const std::string& defaultName = "7.MOD") {
        for (const int key : keys) display.QueueKey(key);
        // The 16 characters of the prompt begin in column 2, so the field begins in column 18; 62
        // is the most characters it takes.
        return EditLine(2, MessageRow, 121, 121, defaultName, "Enter filename: ", 62);
    }

    HeadlessDisplay display;
};

std::vector<int> Keys(const std::string& bytes) {
    std::vector<int> keys;
    // Through uint8_t, since a plain char may be signed: byte 0xE9 must become key 233, not -23.
    for (const char c : bytes) keys.push_back(static_cast<uint8_t>(c));
    return keys;
}
// Lets a script read from left to right, as in Keys("ab") + bs + enter; the left side is taken by
// value and grown.
std::vector<int> operator+(std::vector<int> a, const std::vector<int>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

TEST_F(KeyboardTest, EditLineKeyCases) {
    const std::vector<int> bs{KeyBackspace}, enter{KeyEnter}, esc{KeyEsc}, left{KeyLeft},
        right{KeyRight}, home{KeyHome}, end{KeyEnd}, del{KeyDelete}, clear{KeyClearLine};
    // The rows tell an untouched default from an edited one. Typing "ab" and erasing both brings
    // the default back on Enter, but Backspace as the first key blanks it, so that a following "x"
    // stands alone. End takes the default in for editing: three Backspaces leave "7." of "7.MOD",
    // and "XM" makes it "7.XM".
    struct Case {
        const char* name;
        std::vector<int> keys;
        std::string defaultText;
        std::string result;
        bool escaped;
    } cases[] = {
        {"Enter keeps the default", enter, "7.MOD", "7.MOD", false},
        {"Enter on an empty default", enter, "", "", false},
        {"Esc is told, not taken as Enter", esc, "7.MOD", "7.MOD", true},
        {"typed and taken back", Keys("ab") + bs + bs + enter, "7.MOD", "7.MOD", false},
        {"Esc after typing", Keys("ab") + bs + esc, "7.MOD", "a", true},
        {"Backspace first blanks the field", bs + bs + Keys("x") + enter, "7.MOD", "x", false},
        {"blanks are part of a name", Keys("a b") + enter, "", "a b", false},
        {"UTF-8 letters saved as typed", std::vector<int>{'L', 0xE9, ' ', 0x266A} + enter, "",
         "L\xC3\xA9 \xE2\x99\xAA", false},
        {"a CJK letter without a glyph", std::vector<int>{0x4E2D} + enter, "", "\xE4\xB8\xAD",
         false},
        {"the 63rd is dropped", Keys(std::string(63, 'n')) + enter, "", std::string(62, 'n'), false},
        {"keys of no character are ignored", std::vector<int>{KeyNone, KeyUp, 1, 0x85, 'q'} + enter,
         "", "q", false},
        {"Right takes the default in at the cursor", right + Keys("x") + enter,
         "7.MOD", "7x.MOD", false},
        {"End then Backspace", end + bs + bs + bs + Keys("XM") + enter, "7.MOD", "7.XM", false},
        {"Home inserts in front", Keys("ab") + home + Keys("c") + enter, "", "cab", false},
        {"Left and Delete", Keys("abc") + left + left + del + enter, "", "ac", false},
        {"Left stops at the start", Keys("ab") + left + left + left + Keys("x") + enter, "",
         "xab", false},
        {"Ctrl-U clears, the default comes back", Keys("abc") + clear + enter, "7.MOD", "7.MOD",
         false},
        {"Ctrl-U then typing", Keys("abc") + clear + Keys("d") + enter, "", "d", false},
    };
    for (const Case& c : cases) {
        const EditedLine line = EditName(c.keys, c.defaultText);
        EXPECT_EQ(line.text, c.result) << c.name;
        EXPECT_EQ(line.escaped, c.escaped) << c.name;
        // All cases share one display: a key left over here would be read as the first key of the
        // next case.
        EXPECT_EQ(display.PendingKeys(), 0u) << c.name;
    }
}

TEST_F(KeyboardTest, EditLineShowsEachCharacterAsItsGlyph) {
    // The message row is cleared on return: look at the field as the last key is read.
    struct Recorder : HeadlessDisplay {
        std::string field;
        int ReadKey() override {
            // RowText counts from 0, so index 17 is column 18. Each read overwrites the copy, and
            // the one that stays is taken at Enter, with five characters and one dot.
            field = RowText(MessageRow).substr(17, 6);
            return HeadlessDisplay::ReadKey();
        }
    } recorder;
    SetDisplay(&recorder);
    for (const int key : std::vector<int>{'a', 0xE9, ' ', 0x266A, 0x4E2D, KeyEnter}) recorder.QueueKey(key);
    EditLine(2, MessageRow, 121, 121, "", "Enter filename: ", 62);
    // The note is glyph 13 of the font; a letter the font lacks shows as the stand-in.
    EXPECT_EQ(recorder.field, std::string("a\x82 \x0D?") + static_cast<char>(PlaceholderDot));
}

TEST_F(KeyboardTest, EditLineDrawsPromptDotsAndDefaultThenReplacesTheDefault) {
    display.QueueKeys("x");
    display.QueueKey(KeyEnter);
    WriteAt(">DELVAR ", 2, 24, 7);
    const std::string typed = EditLine(2, 24, 7, 7, "", ">DELVAR ", 70).text;
    EXPECT_EQ(typed, "x");
    // The prompt and what was typed stay; the message row is cleared; the cursor is hidden.
    EXPECT_EQ(RowText(24).substr(1, 9), ">DELVAR x");
    // The prompt fills columns 2 to 9 and the "x" column 10. A field of 70 spans columns 10 to 79,
    // so dots run from 11 to 79 and column 80 lies outside.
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
    recorder.QueueKeys("\x01q");  // 1 is no character: dropped without a sign
    recorder.QueueKey(KeyEnter);
    EXPECT_EQ(EditLine(2, MessageRow, 121, 121, "12.MOD", "Enter filename: ", 62).text, "q");
    const std::string dots(1, static_cast<char>(PlaceholderDot));
    // Each copy is taken before its key acts, so three keys give three states: the last shows what
    // "q" did. ASSERT ends the test here on another count, before the indexing below.
    ASSERT_EQ(recorder.fields.size(), 3u);
    EXPECT_EQ(recorder.fields[0], "12.MOD" + dots + dots);
    EXPECT_EQ(recorder.fields[1], "12.MOD" + dots + dots);  // the dropped key changed nothing
    EXPECT_EQ(recorder.fields[2], "q" + std::string(7, static_cast<char>(PlaceholderDot)));
}

TEST_F(KeyboardTest, EditLineShowsTheCursorAtTheEndOfTheTypedText) {
    // The cursor stands where the next character would go when the last key is read.
    EditName(Keys("ab") + std::vector<int>{KeyEnter}, "");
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
            // Answers with Enter itself, without the queue, so the wait ends after one look.
            return KeyEnter;
        }
    } spy;
    SetDisplay(&spy);
    WaitKey();
    EXPECT_EQ(spy.seen, (Cell{CharSquare, 252}));
}

TEST_F(KeyboardTest, EscapeEndsTheProgramFromAKeyWait) {
    // The statement runs in a child process, which keeps the exit from ending the test program;
    // the message is matched against the child's stderr.
    EXPECT_EXIT(
        {
            display.QueueKey(KeyEsc);
            WaitKey();
        },
        ::testing::ExitedWithCode(0), "the run ended: Esc pressed");
}

TEST(UpperCase, ChangesOnlyTheSmallLetters) {
    // The "z" after the two high bytes shows that they are passed over and do not end the
    // conversion.
    std::string name = "song_07.mod\x82\xE1z";
    UpperCase(name);
    EXPECT_EQ(name, "SONG_07.MOD\x82\xE1Z");
}

}  // namespace
}  // namespace delvaro
