// A picture of the text screen in the program's own font: the 25 visible rows of the grid drawn
// through ScreenFont in the 16 text colours, stored as a PNG.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "console/screen.h"
#include "console/screen_font.h"

namespace delvaro {

inline constexpr int PictureWidth = ScreenColumns * GlyphWidth;   // 640
inline constexpr int PictureHeight = ScreenRows * GlyphHeight;    // 400

struct Rgb {
    uint8_t red = 0;
    uint8_t green = 0;
    uint8_t blue = 0;
    bool operator==(const Rgb&) const = default;
};
// The 16 text colours as a VGA shows them, by colour number.
extern const std::array<Rgb, 16> TextColours;

// The colour number (0 to 15) of every pixel, row after row. The blink bit selects nothing: a
// blinking cell is shown in its visible phase.
std::vector<uint8_t> RenderScreen(const TextGrid& grid);
// The bytes of a PNG file of a picture of colour numbers, with TextColours as its palette.
std::string EncodePng(const std::vector<uint8_t>& pixels, int width, int height);
// Renders the grid and writes the PNG to path; false when the file could not be written whole.
bool WriteScreenPicture(const std::string& path, const TextGrid& grid);

}  // namespace delvaro
