// Display set-up, the cursor and the scroll-away exit.
#pragma once

#include <vector>

#include "console/display.h"

namespace delvaro {

// Puts the terminal into the program's text screen: the grid blank in attribute 7.
void SetTextMode();
void LoadScreenFont();
void HideCursor();
void ShowCursor();
// Places the cursor (1-based) without changing whether it shows.
void PlaceCursor(int column, int row);
// The scan lines of the exit effect's frames, from the effect's own arithmetic.
std::vector<int> ExitEffectPositions();
// Scrolls the screen away, gives the terminal back and ends the program with exit code 0
// (128 + the signal's number when a signal asked for the end).
[[noreturn]] void ShutdownAndExit(RunEnd why);

}  // namespace delvaro
