#include "console/display_setup.h"

#include <csignal>
#include <cstdlib>
#include <unistd.h>

#include "console/display.h"
#include "console/screen.h"
#include "console/screen_font.h"
#include "console/terminal_display.h"
#include "platform/program_services.h"

namespace delvaro {

namespace {
bool cursorVisible = false;
int cursorColumn = 1;
int cursorRow = 1;

void ApplyCursor() { Display().SetCursor(cursorVisible, cursorColumn, cursorRow); }
}  // namespace

void SetTextMode() {
    ResetTextMemory();
    Display().Present(true);
}

void LoadScreenFont() { LoadConsoleFont(TerminalOutputFd()); }

void HideCursor() {
    cursorVisible = false;
    ApplyCursor();
}

void ShowCursor() {
    cursorVisible = true;
    ApplyCursor();
}

void PlaceCursor(int column, int row) {
    cursorColumn = column;
    cursorRow = row;
    ApplyCursor();
}

std::vector<int> ExitEffectPositions() {
    // The picture moves by v div 16 pixel rows a frame while v grows by 10: it starts slowly and
    // accelerates until the 400 pixel rows of the 25 text rows are gone.
    std::vector<int> positions;
    unsigned p = 0;
    unsigned v = 0;
    for (;;) {
        positions.push_back(static_cast<int>(p));
        v += 10;
        p += v / 16;
        if (p >= 400) break;
    }
    return positions;
}

void ShutdownAndExit(RunEnd why) {
    const int signal = PendingSignal();
    // After a hang-up there is no terminal left to show the effect on.
    if (signal != SIGHUP) {
        for (const int p : ExitEffectPositions()) Display().ShowExitFrame(p);
    }
    ShowCursor();
    ResetTextMemory();
    ClearScreen();
    Display().Finish(why);
    std::exit(signal != 0 ? 128 + signal : 0);
}

}  // namespace delvaro
