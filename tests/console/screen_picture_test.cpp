#include "console/screen_picture.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "support/fixture_writer.h"

namespace delvaro {
namespace {

uint32_t Be32(const std::string& s, size_t at) {
    uint32_t v = 0;
    for (size_t i = 0; i < 4; ++i) v = (v << 8) | static_cast<uint8_t>(s[at + i]);
    return v;
}

uint32_t Le16(const std::string& s, size_t at) {
    return uint32_t{static_cast<uint8_t>(s[at])} | uint32_t{static_cast<uint8_t>(s[at + 1])} << 8;
}

struct DecodedPng {
    uint32_t width = 0, height = 0;
    int depth = 0, colourType = 0;
    std::vector<Rgb> palette;
    std::vector<uint8_t> pixels;  // palette indices
    uint32_t iendCrc = 0;
};

// Reads back what EncodePng writes: chunks, a zlib stream of stored blocks, scan lines of
// filter 0 with two 4-bit pixels a byte. Any framing fault fails the test.
DecodedPng Decode(const std::string& png) {
    DecodedPng out;
    EXPECT_EQ(png.substr(0, 8), std::string("\x89PNG\r\n\x1A\n", 8));
    std::string idat;
    for (size_t at = 8; at + 12 <= png.size();) {
        const uint32_t length = Be32(png, at);
        const std::string type = png.substr(at + 4, 4);
        const std::string data = png.substr(at + 8, length);
        if (type == "IHDR") {
            out.width = Be32(data, 0);
            out.height = Be32(data, 4);
            out.depth = data[8];
            out.colourType = data[9];
        } else if (type == "PLTE") {
            for (size_t i = 0; i + 2 < data.size(); i += 3) {
                out.palette.push_back({static_cast<uint8_t>(data[i]), static_cast<uint8_t>(data[i + 1]),
                                       static_cast<uint8_t>(data[i + 2])});
            }
        } else if (type == "IDAT") {
            idat += data;
        } else if (type == "IEND") {
            out.iendCrc = Be32(png, at + 8 + length);
            EXPECT_EQ(at + 12 + length, png.size()) << "bytes after IEND";
        }
        at += 12 + length;
    }
    EXPECT_EQ((static_cast<uint8_t>(idat[0]) * 256 + static_cast<uint8_t>(idat[1])) % 31, 0);
    std::string lines;
    size_t at = 2;
    for (bool last = false; !last;) {
        last = (idat[at] & 1) != 0;
        EXPECT_EQ(idat[at] & 6, 0) << "not a stored block";
        const uint32_t len = Le16(idat, at + 1);
        const uint32_t nlen = Le16(idat, at + 3);
        EXPECT_EQ(len ^ 0xFFFF, nlen);
        lines += idat.substr(at + 5, len);
        at += 5 + len;
    }
    uint32_t a = 1, b = 0;
    for (const char c : lines) {
        a = (a + static_cast<uint8_t>(c)) % 65521;
        b = (b + a) % 65521;
    }
    EXPECT_EQ(Be32(idat, at), (b << 16) | a) << "Adler-32";
    const size_t stride = 1 + (out.width + 1) / 2;
    EXPECT_EQ(lines.size(), stride * out.height);
    for (size_t y = 0; y < out.height; ++y) {
        EXPECT_EQ(lines[y * stride], 0) << "filter of line " << y;
        for (size_t x = 0; x < out.width; ++x) {
            const auto byte = static_cast<uint8_t>(lines[y * stride + 1 + x / 2]);
            out.pixels.push_back(x % 2 == 0 ? byte >> 4 : byte & 0x0F);
        }
    }
    return out;
}

TextGrid BlankGrid() {
    TextGrid grid;
    grid.fill(Cell{0, 7});
    return grid;
}

TEST(ScreenPictureTest, PngHoldsTheScreenInTheFontAndTextColours) {
    TextGrid grid = BlankGrid();
    // Column 3, row 2: the key-wait marker, blinking light red on light grey.
    grid[1 * ScreenColumns + 2] = Cell{0xFE, 252};
    grid[24 * ScreenColumns + 79] = Cell{'A', 0x1E};  // the last cell: yellow on blue

    const DecodedPng png = Decode(EncodePng(RenderScreen(grid), PictureWidth, PictureHeight));
    EXPECT_EQ(png.width, 640u);
    EXPECT_EQ(png.height, 400u);
    EXPECT_EQ(png.depth, 4);
    EXPECT_EQ(png.colourType, 3);
    EXPECT_EQ(png.iendCrc, 0xAE426082u);  // the CRC every empty IEND chunk has
    ASSERT_EQ(png.palette.size(), 16u);
    EXPECT_EQ(png.palette[7], (Rgb{0xAA, 0xAA, 0xAA}));
    EXPECT_EQ(png.palette[6], (Rgb{0xAA, 0x55, 0x00}));  // brown, not dark yellow
    EXPECT_EQ(png.palette[12], (Rgb{0xFF, 0x55, 0x55}));
    ASSERT_EQ(png.pixels.size(), 640u * 400u);

    auto pixel = [&](int x, int y) { return png.pixels[static_cast<size_t>(y) * 640 + static_cast<size_t>(x)]; };
    const FontTable& font = ScreenFont();
    for (int row = 0; row < GlyphHeight; ++row) {
        for (int x = 0; x < GlyphWidth; ++x) {
            const bool lit = (font[size_t{0xFE} * GlyphHeight + static_cast<size_t>(row)] & (0x80 >> x)) != 0;
            EXPECT_EQ(pixel(16 + x, 16 + row), lit ? 12 : 7) << x << "," << row;
            const bool litA = (font[size_t{'A'} * GlyphHeight + static_cast<size_t>(row)] & (0x80 >> x)) != 0;
            EXPECT_EQ(pixel(632 + x, 384 + row), litA ? 14 : 1) << x << "," << row;
        }
    }
    EXPECT_EQ(pixel(16 + 1, 16 + 5), 12);  // inside the square
    EXPECT_EQ(pixel(16 + 0, 16 + 5), 7);   // its left margin
    EXPECT_EQ(pixel(0, 0), 0);             // a blank in attribute 7: black
}

TEST(ScreenPictureTest, RuleAndModeLabelEndsFormOneLine) {
    TextGrid grid = BlankGrid();
    // Row 5: rule, the label's left end, a letter, its right end, rule again.
    const std::string row = std::string(10, '\xC4') + "\xB4" + "X" + "\xC3" + std::string(10, '\xC4');
    for (size_t i = 0; i < row.size(); ++i) grid[4 * ScreenColumns + i] = Cell{static_cast<uint8_t>(row[i]), 0x0F};
    const std::vector<uint8_t> pixels = RenderScreen(grid);
    auto lit = [&](int x, int y) { return pixels[static_cast<size_t>(y) * PictureWidth + static_cast<size_t>(x)] == 15; };

    const int line = 4 * GlyphHeight + 8;
    // From the left edge through the left end's stroke (cell 11, pixels 3 and 4)...
    for (int x = 0; x <= 10 * 8 + 4; ++x) EXPECT_TRUE(lit(x, line)) << x;
    // ...and from the right end's stroke (cell 13) to the end of the rule, without a gap.
    for (int x = 12 * 8 + 3; x < 23 * 8; ++x) EXPECT_TRUE(lit(x, line)) << x;
    EXPECT_FALSE(lit(10 * 8 + 5, line));  // the line stops at the stroke: the label stands apart
    // The ends' strokes run the whole height of the cell.
    for (int y = 4 * GlyphHeight; y < 5 * GlyphHeight; ++y) {
        EXPECT_TRUE(lit(10 * 8 + 3, y) && lit(10 * 8 + 4, y)) << y;
        EXPECT_TRUE(lit(12 * 8 + 3, y) && lit(12 * 8 + 4, y)) << y;
    }
}

TEST(ScreenPictureTest, WritesTheFileAndReportsAFailedWrite) {
    test::TempDir dir;
    TextGrid grid = BlankGrid();
    grid[0] = Cell{'D', 0x4F};
    const std::string path = dir.file("screen.png");
    ASSERT_TRUE(WriteScreenPicture(path, grid));
    EXPECT_EQ(test::ReadWholeFile(path), EncodePng(RenderScreen(grid), PictureWidth, PictureHeight));
    EXPECT_FALSE(WriteScreenPicture(dir.file("no-such-folder/screen.png"), grid));
    // A full disk: the bytes do not all get written.
    if (access("/dev/full", W_OK) == 0) {
        EXPECT_FALSE(WriteScreenPicture("/dev/full", grid));
    }
}

}  // namespace
}  // namespace delvaro
