// The program's own screen font: 256 glyphs of 16 pixel rows, 8 pixels wide, in CP437 order.
#pragma once

#include <array>
#include <cstdint>

namespace delvaro {

inline constexpr int GlyphHeight = 16;
using FontTable = std::array<uint8_t, 256 * GlyphHeight>;

const FontTable& ScreenFont();
// True for the codes whose glyph the table draws itself; the others are taken from the display's
// own font where the font is loaded.
bool ScreenFontHasGlyph(uint8_t code);

// Loads the table into a Linux virtual console and remembers the console's own font; does nothing
// (and returns false) on any other display.
bool LoadConsoleFont(int terminalFd);
// Puts the remembered font back.
void RestoreConsoleFont();

}  // namespace delvaro
