// The display backend for people: the grid shown in a real terminal through ncursesw.
#pragma once

#include "console/display.h"

namespace delvaro {

// True when standard input and output are terminals of at least 80 x 25 cells with 8 colours.
bool TerminalIsUsable();

// Starts the terminal screen (the alternate screen, raw keys, colours) and installs itself as the
// display; nullptr when the terminal cannot be set up.
DisplayBackend* StartTerminalDisplay();

}  // namespace delvaro
