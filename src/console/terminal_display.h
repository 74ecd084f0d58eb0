// The display backend for people: the grid shown in a real terminal through ncursesw.
#pragma once

#include <string>

#include "console/display.h"

namespace delvaro {

// The smallest terminal the screen fits: row 25 (a rule or the tagline) is left out below 25 rows.
inline constexpr int MinimumColumns = 80;
inline constexpr int MinimumRows = 24;

enum class TerminalCheck { Usable, NoTerminal, TooSmall, LacksCapabilities };
struct TerminalStatus {
    TerminalCheck check = TerminalCheck::NoTerminal;
    int width = 0;
    int height = 0;
    std::string type;  // the terminal type's name
};

// Whether the full screen can run: on standard input and output when both are a terminal, else on
// the process's own terminal (/dev/tty), which must be at least 80 x 24 with 8 colours and cursor
// movement.
TerminalStatus InspectTerminal();

// The file descriptor the screen is written to: the terminal's once InspectTerminal has found
// one, standard output before.
int TerminalOutputFd();

// Starts the terminal screen (the alternate screen, raw keys, colours) and installs itself as the
// display; nullptr when the terminal cannot be set up.
DisplayBackend* StartTerminalDisplay();

}  // namespace delvaro
