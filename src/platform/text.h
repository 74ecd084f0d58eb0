// Texts made for people from the program's numbers and from names the file system gives: shared
// by the full screen, the runs without a screen and the library.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace delvaro {

// A text that came from a file or the file system (a name, a label, a title), as a line of text
// may show it to a terminal: control characters (those of UTF-8's C1 range too) and bytes that
// are not UTF-8 are written as \e, \n, \t, \r or \xNN, and a backslash as \\, so that no text can
// drive the terminal, split a line, or pass for an escaped byte.
std::string PrintableText(const std::string& name);
// The value in decimal, a minus sign when negative, right-aligned with blanks to at least width.
std::string NumberText(int64_t value, int width);
// done × 100 ÷ total, truncated, within 0 to 100 for every pair of sizes.
int PercentOf(uint64_t done, uint64_t total);
// "a" to "z" become "A" to "Z"; nothing else changes.
void UpperCase(std::string& text);
// The form in which a path is shown on the screen: CP437, its letters as they are, shortened at
// its front to at most width characters.
std::string ShownPath(const std::string& path, size_t width);

}  // namespace delvaro
