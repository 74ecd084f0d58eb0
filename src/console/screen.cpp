/*
 * Keeps the one grid of cells that the program draws into and the display backends read. Text goes
 * in through WriteAt, which works on a running cell index rather than on rows; the rule, the
 * percent bar and the message row are built on it. Nothing here reaches the terminal until a
 * display presents the grid.
 */
#include "console/screen.h"

#include <algorithm>

namespace delvaro {

namespace {
TextGrid textMemory = [] {
    TextGrid grid{};
    grid.fill(Cell{0, 7});
    return grid;
}();
}  // namespace

TextGrid& TextMemory() { return textMemory; }

Cell* CellAt(int column, int row) {
    if (column < 1 || column > ScreenColumns || row < 1 || row > GridRows) return nullptr;
    // Column 80 of row 25 gives 24 * 80 + 79 = 1999, the last visible cell.
    return &textMemory[static_cast<size_t>((row - 1) * ScreenColumns + (column - 1))];
}

void WriteAt(std::string_view text, int column, int row, uint8_t attribute) {
    int64_t index = int64_t{row - 1} * ScreenColumns + (column - 1);
    for (const char c : text) {
        // The index advances even for skipped characters, so text starting before the grid loses
        // only its head: from column 0 of row 1 the second character lands in column 1.
        if (index >= 0 && index < static_cast<int64_t>(textMemory.size())) {
            textMemory[static_cast<size_t>(index)] = Cell{static_cast<uint8_t>(c), attribute};
        }
        ++index;
    }
}

void ClearScreen() {
    // Rows 26 to 64 keep their contents; ResetTextMemory clears those too.
    std::fill_n(textMemory.begin(), ScreenColumns * ScreenRows, Cell{0, 7});
}

void ResetTextMemory() { textMemory.fill(Cell{0, 7}); }

void ClearMessageRow() { WriteAt(std::string(79, ' '), 1, MessageRow, AttrClearedRow); }

void DrawRule(int row, uint8_t attribute) {
    std::string rule(ScreenColumns, static_cast<char>(CharRule));
    rule.front() = static_cast<char>(CharSquare);
    rule.back() = static_cast<char>(CharSquare);
    WriteAt(rule, 1, row, attribute);
}

std::string ProgressCountsText(uint64_t done, uint64_t total) {
    // The larger count sets the width for both, so done may exceed total without breaking the
    // layout.
    const size_t digits = std::to_string(std::max(done, total)).size();
    const auto count = [](uint64_t value, size_t width) {
        std::string text = std::to_string(value);
        return std::string(width > text.size() ? width - text.size() : 0, ' ') + text;
    };
    std::string text;
    // At its widest, each form from 10 digits up fills exactly 48 characters, for example 12 + 13
    // + 4 + 13 + 6 with 13 digits.
    if (digits <= 9) {
        text = "Processing: " + count(done, 9) + " bytes of " + count(total, 9) + " bytes";
    } else if (digits == 10) {
        text = "Processing: " + count(done, 10) + " bytes of " + count(total, 10) + " bytes";
    } else if (digits <= 13) {
        text = "Processing: " + count(done, digits) + " of " + count(total, digits) + " bytes";
    } else if (digits <= 16) {
        text = "Processing: " + count(done, digits) + " of " + count(total, digits);
    } else {
        // Beyond 10 PB the counts go in units of 1024, so that they still end before the bar.
        static constexpr char units[] = "KMGTPE";
        int unit = 0;
        uint64_t shownDone = done / 1024, shownTotal = total / 1024;
        // Both counts are divided together to share a unit. The largest 64-bit value has 17 digits
        // in K and 14 in M, so unit stops at 1.
        while (std::to_string(std::max(shownDone, shownTotal)).size() > 15) {
            shownDone /= 1024;
            shownTotal /= 1024;
            ++unit;
        }
        const size_t width = std::to_string(std::max(shownDone, shownTotal)).size();
        text = "Processing: " + count(shownDone, width) + units[unit] + " of " +
               count(shownTotal, width) + units[unit];
    }
    // Columns 2 to 49, so that a shorter text wipes what a longer one left.
    if (text.size() < 48) text.append(48 - text.size(), ' ');
    return text;
}

void DrawPercentBar(int percent, int startColumn, int row) {
    if (percent <= 0) return;
    // Four percent fill one cell: 50 ends at k = 51, offset 12, which makes 13 blocks. Blocks are
    // only added, so a smaller percent does not shorten the bar.
    for (int k = 2; k <= percent + 1; ++k) {
        WriteAt(std::string(1, static_cast<char>(CharBlock)), startColumn + k / 4, row, AttrBar);
    }
    std::string text = " ";
    text += NumberText(percent, 3);
    text += "%  ";
    // Must follow the loop: from 99 percent on a block lands at offset 25, and the leading blank
    // covers it.
    WriteAt(text, startColumn + 25, row, AttrBar);
}

std::string RowText(int row) {
    std::string text;
    for (int column = 1; column <= ScreenColumns; ++column) {
        // The row must be 1 to 64, as CellAt has no cell for others. Empty cells come out as zero
        // bytes, so the string is 80 long.
        text += static_cast<char>(CellAt(column, row)->character);
    }
    return text;
}

}  // namespace delvaro
