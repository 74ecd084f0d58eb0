/*
 * Pins down which character and attribute a drawing call leaves in which cell, and how counts and
 * percentages turn into text. The grid is shared state, so the tests that draw use a fixture that
 * resets it first, then read cells or rows back. Columns and rows count from 1.
 */
#include "console/screen.h"

#include <gtest/gtest.h>

namespace delvaro {
namespace {

class ScreenTest : public ::testing::Test {
protected:
    // After the reset a cell reads {0, 7}, which the tests take as the sign that nothing was
    // written there.
    void SetUp() override { ResetTextMemory(); }
    // The position must lie inside the grid, as the pointer is dereferenced directly.
    static Cell At(int column, int row) { return *CellAt(column, row); }
};

TEST_F(ScreenTest, WriteAtWrapsIntoTheNextRowAndBelowTheScreen) {
    // 80 characters fill row 2, the 81st lands in column 1 of row 3, and column 2 there stays as
    // reset.
    WriteAt(std::string(81, 'x'), 1, 2, 121);
    EXPECT_EQ(RowText(2), std::string(80, 'x'));
    EXPECT_EQ(At(1, 3), (Cell{'x', 121}));
    EXPECT_EQ(At(2, 3), (Cell{0, 7}));

    // Past row 25 the text goes on into the rows the exit effect shows.
    WriteAt("ab", 80, 25, 30);
    EXPECT_EQ(At(80, 25), (Cell{'a', 30}));
    EXPECT_EQ(At(1, 26), (Cell{'b', 30}));
}

TEST_F(ScreenTest, WriteAtDropsWhatRunsPastTheGridAndWritesNothingForAnEmptyText) {
    const TextGrid before = TextMemory();
    WriteAt("", 5, 5, 121);
    EXPECT_EQ(TextMemory(), before);

    // From column 79 of the last row x and y fit; z has no row to wrap into.
    WriteAt("xyz", 79, GridRows, 121);
    EXPECT_EQ(At(79, GridRows).character, 'x');
    EXPECT_EQ(At(80, GridRows).character, 'y');
    WriteAt("q", 1, GridRows + 1, 121);  // wholly outside: dropped
    WriteAt("q", 0, 1, 121);             // column 0 of row 1 is the last cell of row 0: outside
    EXPECT_EQ(At(1, 1), (Cell{0, 7}));
}

// The width is a minimum: 123 in 9 gets six blanks in front, while the ten digits of 1234567890
// stay whole.
TEST(NumberText, PadsButNeverCuts) {
    struct Case {
        int64_t value;
        int width;
        const char* text;
    } cases[] = {
        {123, 9, "      123"}, {1234567890, 9, "1234567890"}, {-5, 0, "-5"},
        {0, 0, "0"},           {3221225472, 9, "3221225472"}, {7, 3, "  7"},
    };
    for (const Case& c : cases) EXPECT_EQ(NumberText(c.value, c.width), c.text) << c.value;
}

TEST_F(ScreenTest, DrawRuleFillsTheRowWithSquareEnds) {
    DrawRule(13, 125);
    EXPECT_EQ(At(1, 13), (Cell{CharSquare, 125}));
    EXPECT_EQ(At(80, 13), (Cell{CharSquare, 125}));
    for (int column = 2; column <= 79; ++column) EXPECT_EQ(At(column, 13), (Cell{CharRule, 125}));
}

TEST_F(ScreenTest, ClearMessageRowLeavesColumn80) {
    // Filled up to column 80 first, so that a cleared cell and one left alone look different.
    WriteAt(std::string(80, 'x'), 1, MessageRow, 121);
    ClearMessageRow();
    for (int column = 1; column <= 79; ++column) {
        EXPECT_EQ(At(column, MessageRow), (Cell{' ', AttrClearedRow}));
    }
    EXPECT_EQ(At(80, MessageRow), (Cell{'x', 121}));
}

TEST_F(ScreenTest, PercentBarWorkedValues) {
    struct Case {
        int percent;
        // Blocks start at column 50, so 3% ends at 51 with two blocks, 50% at 62 with 13, and 99%
        // already fills all 25.
        int lastBlockColumn;  // 0: no block
        const char* digits;   // columns 75 to 79
    } cases[] = {
        {1, 50, "   1%"}, {2, 50, "   2%"}, {3, 51, "   3%"}, {4, 51, "   4%"},
        {6, 51, "   6%"}, {7, 52, "   7%"}, {50, 62, "  50%"}, {99, 74, "  99%"},
        {100, 74, " 100%"},
    };
    for (const Case& c : cases) {
        ResetTextMemory();
        WriteAt(std::string(25, static_cast<char>(CharEmptyBar)), 50, 7, AttrClearedRow);
        DrawPercentBar(c.percent, 50, 7);
        for (int column = 50; column <= 74; ++column) {
            const uint8_t expected = column <= c.lastBlockColumn ? CharBlock : CharEmptyBar;
            EXPECT_EQ(At(column, 7).character, expected) << c.percent << "% column " << column;
        }
        EXPECT_EQ(RowText(7).substr(74, 5), c.digits) << c.percent;
        EXPECT_EQ(At(79, 7).attribute, AttrBar);
        // The last of the two trailing blanks lands in column 1 of the next row.
        EXPECT_EQ(At(80, 7), (Cell{' ', AttrBar}));
        EXPECT_EQ(At(1, 8), (Cell{' ', AttrBar}));
    }
}

TEST_F(ScreenTest, PercentBarOfZeroChangesNothing) {
    WriteAt(" 37%", 75, 7, AttrBar);
    const TextGrid before = TextMemory();
    // The 37% drawn before must stay: zero does not replace the digits with its own.
    DrawPercentBar(0, 50, 7);
    EXPECT_EQ(TextMemory(), before);
}

// A total of 0 gives 0, and fractions are cut: 29999999 of 30000000 is 99. For ~0ull - 1 of ~0ull,
// a plain 64-bit done * 100 would wrap and come out as 0.
TEST(PercentOf, StaysWithinZeroToHundredForEverySize) {
    struct Case {
        uint64_t done, total;
        int percent;
    } cases[] = {
        {0, 0, 0},
        {0, 100, 0},
        {30000000, 30000000, 100},
        {29999999, 30000000, 99},
        {1, 3, 33},
        {3221225472ull, 3221225472ull, 100},
        {1610612736ull, 3221225472ull, 50},
        {~0ull - 1, ~0ull, 99},
        {~0ull, ~0ull, 100},
        {200, 100, 100},  // a file that grew while it was read
    };
    for (const Case& c : cases) EXPECT_EQ(PercentOf(c.done, c.total), c.percent) << c.done;
}

// Counts of any size show whole and end before the bar at column 50.
TEST(ProgressCountsText, KeepsItsColumnsForEverySize) {
    // Wider numbers push out words: with 12345678901 the first "bytes" goes, with 1234567890123456
    // both do. UINT64_MAX shows in units of 2^20, cut to 17592186044415.
    struct Case {
        uint64_t done, total;
        const char* text;
    } cases[] = {
        {0, 0, "Processing:         0 bytes of         0 bytes  "},
        {65536, 999999999, "Processing:     65536 bytes of 999999999 bytes  "},
        {32768, 3221225472, "Processing:      32768 bytes of 3221225472 bytes"},
        {5, 12345678901, "Processing:           5 of 12345678901 bytes    "},
        {7, 123456789012, "Processing:            7 of 123456789012 bytes  "},
        {1, 1234567890123456, "Processing:                1 of 1234567890123456"},
        {UINT64_MAX, UINT64_MAX, "Processing: 17592186044415M of 17592186044415M  "},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ProgressCountsText(c.done, c.total), c.text);
        // With one fixed length, a later text covers every character of an earlier one at the same
        // place.
        EXPECT_EQ(ProgressCountsText(c.done, c.total).size(), 48u) << c.text;
    }
}

}  // namespace
}  // namespace delvaro
