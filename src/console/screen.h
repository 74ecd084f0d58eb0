// The text screen as a grid of cells: a code-page-437 character and an attribute byte each, row
// after row. Rows 1 to 25 are visible; the rows below them are what the exit effect scrolls in.
// Everything the program shows is written here; a display backend shows it.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/text.h"

namespace delvaro {

struct Cell {
    uint8_t character = 0;
    uint8_t attribute = 7;
    bool operator==(const Cell&) const = default;
};

inline constexpr int ScreenColumns = 80;
inline constexpr int ScreenRows = 25;
inline constexpr int GridRows = 64;

// Rows several parts of the program share.
inline constexpr int ReadProgressRow = 7;
inline constexpr int SaveProgressRow = 9;
inline constexpr int DetailLine = 11;
inline constexpr int MessageRow = 14;
inline constexpr int KeyWaitRow = 18;

inline constexpr uint8_t AttrMessage = 121;     // light blue on light grey
inline constexpr uint8_t AttrDetail = 113;      // blue on light grey
inline constexpr uint8_t AttrClearedRow = 112;  // black on light grey
inline constexpr uint8_t AttrBar = 126;         // yellow on light grey

inline constexpr uint8_t CharEmptyBar = 0xB1;
inline constexpr uint8_t CharBlock = 0xDB;
inline constexpr uint8_t CharSquare = 0xFE;
inline constexpr uint8_t CharRule = 0xC4;
inline constexpr uint8_t PlaceholderDot = 0xF9;

using TextGrid = std::array<Cell, ScreenColumns * GridRows>;
TextGrid& TextMemory();

// Cell (column, row), both 1-based; nullptr outside the grid.
Cell* CellAt(int column, int row);

// Writes the characters into consecutive cells from (column, row) on: past column 80 the text goes
// on in column 1 of the next row, past row 25 into the rows below; what would run past the grid's
// end is dropped.
void WriteAt(std::string_view text, int column, int row, uint8_t attribute);
// Character 0 in attribute 7 in all visible cells.
void ClearScreen();
// Character 0 in attribute 7 in every cell of the grid, as a fresh text mode leaves it.
void ResetTextMemory();
// 79 blanks from column 1 of the message row in attribute 112; column 80 is left alone.
void ClearMessageRow();
// "Processing: <done> bytes of <total> bytes" from column 2, as the two progress rows show it:
// counts up to 9 digits at columns 14 and 33; longer counts (files beyond 1 GB) shift the words
// and drop them so that every digit shows and the text still ends before the bar at column 50
// (beyond 16 digits, in units of 1024 with K, M...).
std::string ProgressCountsText(uint64_t done, uint64_t total);
// Square ends at columns 1 and 80, the rule character between them.
void DrawRule(int row, uint8_t attribute);
// Blocks from the start column for percent 1 to 100, then " nnn%  " at start + 25; 0 draws nothing.
void DrawPercentBar(int percent, int startColumn, int row);
// The characters of a row (from column 1) as a string, for tests and for recording.
std::string RowText(int row);

}  // namespace delvaro
