#include "console/screen_font.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <set>
#include <string>
#include <utility>
#include <vector>

namespace delvaro {
namespace {

std::vector<uint8_t> Glyph(int code) {
    const auto* start = ScreenFont().data() + code * GlyphHeight;
    return {start, start + GlyphHeight};
}

bool Lit(int code, int x, int row) { return (Glyph(code)[static_cast<size_t>(row)] & (0x80 >> x)) != 0; }

std::vector<uint8_t> Rows(uint8_t all, int specialRow = -1, uint8_t special = 0) {
    std::vector<uint8_t> rows(GlyphHeight, all);
    if (specialRow >= 0) rows[static_cast<size_t>(specialRow)] = special;
    return rows;
}

TEST(ScreenFontTest, GlyphsTheScreenReliesOn) {
    std::vector<uint8_t> halftone;
    for (int row = 0; row < GlyphHeight; ++row) halftone.push_back(row % 2 == 0 ? 0x55 : 0xAA);
    const struct {
        int code;
        std::vector<uint8_t> rows;
    } cases[] = {
        {0xF9, {0, 0, 0, 0, 0, 0, 0, 0x18, 0x18, 0, 0, 0, 0, 0, 0, 0}},
        {0xFE, {0, 0, 0, 0, 0x78, 0x7C, 0x7C, 0x7C, 0x7C, 0x7C, 0x3C, 0, 0, 0, 0, 0}},
        {0xC4, Rows(0x00, 8, 0xFF)},
        {0xB4, Rows(0x18, 8, 0xF8)},
        {0xC3, Rows(0x18, 8, 0x1F)},
        {0xB1, halftone},
        {0xDB, Rows(0xFF)},
        {0x00, Rows(0x00)},
        {0x20, Rows(0x00)},
        {0xFF, Rows(0x00)},
    };
    for (const auto& c : cases) EXPECT_EQ(Glyph(c.code), c.rows) << "code " << c.code;
}

TEST(ScreenFontTest, EveryOtherCodeHasAGlyphAndLettersKeepWithinTheirRows) {
    for (int code = 0; code < 256; ++code) {
        const std::vector<uint8_t> rows = Glyph(code);
        const bool blank = rows == Rows(0x00);
        EXPECT_EQ(blank, code == 0x00 || code == 0x20 || code == 0xFF) << "code " << code;
    }
    // Printable ASCII and the accented letters, signs and Greek of the upper half: the top and
    // bottom rows stay free, so that text in neighbouring rows never touches.
    std::vector<int> text;
    for (int code = 0x21; code <= 0x7E; ++code) text.push_back(code);
    for (int code = 0x80; code <= 0xAF; ++code) text.push_back(code);
    for (int code = 0xE0; code <= 0xF3; ++code) text.push_back(code);
    for (int code = 0xF6; code <= 0xFE; ++code) text.push_back(code);
    for (const int code : text) {
        if (code == '_') continue;  // the underline sits on row 14, still inside
        EXPECT_EQ(Glyph(code)[0], 0) << "code " << code;
        EXPECT_EQ(Glyph(code)[15], 0) << "code " << code;
    }
    // Capitals reach the letter height, small letters without ascenders stay below it.
    for (const int code : {'A', 'H', 'Z', '0'}) EXPECT_NE(Glyph(code)[3], 0) << "code " << code;
    for (const int code : {'a', 'm', 'x'}) EXPECT_EQ(Glyph(code)[5], 0) << "code " << code;
    // Descenders go below the line.
    for (const int code : {'g', 'p', 'q', 'y'}) EXPECT_NE(Glyph(code)[14], 0) << "code " << code;
}

// Box drawing: which arms each glyph has, up-down-left-right, 0 none, 1 single, 2 double.
struct Arms {
    int code;
    const char* udlr;
};
constexpr Arms kBoxes[] = {
    {0xB3, "1100"}, {0xB4, "1110"}, {0xB5, "1120"}, {0xB6, "2210"}, {0xB7, "0210"}, {0xB8, "0120"},
    {0xB9, "2220"}, {0xBA, "2200"}, {0xBB, "0220"}, {0xBC, "2020"}, {0xBD, "2010"}, {0xBE, "1020"},
    {0xBF, "0110"}, {0xC0, "1001"}, {0xC1, "1011"}, {0xC2, "0111"}, {0xC3, "1101"}, {0xC4, "0011"},
    {0xC5, "1111"}, {0xC6, "1102"}, {0xC7, "2201"}, {0xC8, "2002"}, {0xC9, "0202"}, {0xCA, "2022"},
    {0xCB, "0222"}, {0xCC, "2202"}, {0xCD, "0022"}, {0xCE, "2222"}, {0xCF, "1022"}, {0xD0, "2011"},
    {0xD1, "0122"}, {0xD2, "0211"}, {0xD3, "2001"}, {0xD4, "1002"}, {0xD5, "0102"}, {0xD6, "0201"},
    {0xD7, "2211"}, {0xD8, "1122"}, {0xD9, "1010"}, {0xDA, "0101"},
};

TEST(ScreenFontTest, BoxDrawingArmsMeetTheCellEdgesWhereTheirNeighboursDo) {
    // Where a stroke crosses an edge: a vertical one in pixels 3-4 (single) or 1-2 and 5-6
    // (double), a horizontal one on row 8 (single) or rows 6 and 10 (double).
    const std::set<int> across[3] = {{}, {3, 4}, {1, 2, 5, 6}};
    const std::set<int> down[3] = {{}, {8}, {6, 10}};
    for (const Arms& box : kBoxes) {
        std::set<int> top, bottom, left, right;
        for (int i = 0; i < 8; ++i) {
            if (Lit(box.code, i, 0)) top.insert(i);
            if (Lit(box.code, i, 15)) bottom.insert(i);
        }
        for (int row = 0; row < GlyphHeight; ++row) {
            if (Lit(box.code, 0, row)) left.insert(row);
            if (Lit(box.code, 7, row)) right.insert(row);
        }
        EXPECT_EQ(top, across[box.udlr[0] - '0']) << "code " << box.code;
        EXPECT_EQ(bottom, across[box.udlr[1] - '0']) << "code " << box.code;
        EXPECT_EQ(left, down[box.udlr[2] - '0']) << "code " << box.code;
        EXPECT_EQ(right, down[box.udlr[3] - '0']) << "code " << box.code;
    }
}

TEST(ScreenFontTest, SingleLineGlyphsAreOneUnbrokenStroke) {
    // The arms of a single-line glyph meet in the middle: its lit pixels form one piece.
    for (const Arms& box : kBoxes) {
        if (std::string(box.udlr).find('2') != std::string::npos) continue;
        bool seen[GlyphHeight][8] = {};
        int pieces = 0;
        for (int row = 0; row < GlyphHeight; ++row) {
            for (int x = 0; x < 8; ++x) {
                if (!Lit(box.code, x, row) || seen[row][x]) continue;
                ++pieces;
                std::vector<std::pair<int, int>> todo = {{row, x}};
                seen[row][x] = true;
                while (!todo.empty()) {
                    const auto [r, c] = todo.back();
                    todo.pop_back();
                    for (const auto& [dr, dc] : {std::pair{1, 0}, {-1, 0}, {0, 1}, {0, -1}}) {
                        const int nr = r + dr, nc = c + dc;
                        if (nr < 0 || nr >= GlyphHeight || nc < 0 || nc >= 8) continue;
                        if (seen[nr][nc] || !Lit(box.code, nc, nr)) continue;
                        seen[nr][nc] = true;
                        todo.push_back({nr, nc});
                    }
                }
            }
        }
        EXPECT_EQ(pieces, 1) << "code " << box.code;
    }
}

TEST(ScreenFontTest, ShadesAndBlocksFillTheCell) {
    for (const int code : {0xB0, 0xB1, 0xB2}) {
        // The pattern repeats every two rows and across the cell's edges alike.
        for (int row = 2; row < GlyphHeight; ++row) EXPECT_EQ(Glyph(code)[size_t(row)], Glyph(code)[size_t(row - 2)]);
    }
    EXPECT_EQ(Glyph(0xDC), std::vector<uint8_t>({0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}));
    EXPECT_EQ(Glyph(0xDD), Rows(0xF0));
    EXPECT_EQ(Glyph(0xDE), Rows(0x0F));
}

TEST(ScreenFontTest, LoadingIntoAnythingButAVirtualConsoleDoesNothing) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    EXPECT_FALSE(LoadConsoleFont(fds[1]));
    RestoreConsoleFont();  // nothing was loaded: must not touch the descriptor
    EXPECT_EQ(write(fds[1], "x", 1), 1);
    close(fds[0]);
    close(fds[1]);
}

}  // namespace
}  // namespace delvaro
