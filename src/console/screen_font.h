// The program's own screen font: 256 glyphs of 16 pixel rows, 8 pixels wide, in CP437 order.
#pragma once

#include <array>
#include <cstdint>

namespace delvaro {

inline constexpr int GlyphWidth = 8;
inline constexpr int GlyphHeight = 16;
// Byte 16c + r is row r of the glyph of code c, top row first; bit 7 is the leftmost pixel.
using FontTable = std::array<uint8_t, 256 * GlyphHeight>;

const FontTable& ScreenFont();

// Loads the table into a Linux virtual console and remembers the console's own font and Unicode
// map; does nothing (and returns false) on any other display. While it is loaded, a signal that
// kills the program puts the console's font back first.
bool LoadConsoleFont(int terminalFd);
// Puts the remembered font back; also run when the program exits without calling it.
void RestoreConsoleFont();

}  // namespace delvaro
