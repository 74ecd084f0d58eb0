#include "console/screen_font.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <vector>

namespace delvaro {
namespace {

std::vector<uint8_t> Glyph(uint8_t code) {
    const auto* start = ScreenFont().data() + code * GlyphHeight;
    return {start, start + GlyphHeight};
}

std::vector<uint8_t> Rows(uint8_t all, int specialRow = -1, uint8_t special = 0) {
    std::vector<uint8_t> rows(GlyphHeight, all);
    if (specialRow >= 0) rows[static_cast<size_t>(specialRow)] = special;
    return rows;
}

TEST(ScreenFontTest, GlyphsTheScreenReliesOn) {
    std::vector<uint8_t> halftone;
    for (int row = 0; row < GlyphHeight; ++row) halftone.push_back(row % 2 == 0 ? 0x55 : 0xAA);
    const struct {
        uint8_t code;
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
    for (const auto& c : cases) {
        EXPECT_EQ(Glyph(c.code), c.rows) << "code " << int(c.code);
        EXPECT_TRUE(ScreenFontHasGlyph(c.code)) << "code " << int(c.code);
    }
    // Letters keep the look of the display's own font.
    EXPECT_FALSE(ScreenFontHasGlyph('A'));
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
