// Keys, the key wait and the line editor.
#pragma once

#include <cstdint>
#include <string>

#include "console/display.h"
#include "platform/stop_check.h"

namespace delvaro {

// The next key (a code point or a key code, see display.h), waiting as long as it takes. A signal
// or a lost terminal ends the program here.
int ReadKey();
// True when Esc is being pressed (or a signal asked the program to end); consumes no other key.
bool EscapePressed();
// The token of the full screen's scans and copies: Esc or a signal stops them.
class EscapeStop final : public StopCheck {
public:
    bool StopRequested() override { return EscapePressed(); }
};
// Shows the key-wait marker and reads one key: Esc ends the program, any other key clears the
// message row and the marker.
void WaitKey();
// Shows the grid now if it was last shown long enough ago: for progress written while work runs.
void UpdateDisplay();

struct EditedLine {
    std::string text;      // UTF-8: what the field held, or the default when it held nothing
    bool escaped = false;  // ended by Esc rather than Enter; the caller decides what that means
};

// One line of input with a prompt, placeholder dots and a pre-filled default. Every character
// that can be typed is taken (blanks and letters of any script; each shows as its glyph, or a
// stand-in where the screen's font has none), up to maximumLength characters; Backspace, Delete,
// Left, Right, Home, End and Ctrl-U edit; every other key is ignored. Typing a character first
// replaces the default; an editing key first takes the default in to be edited.
EditedLine EditLine(int column, int row, uint8_t fieldAttribute, uint8_t promptAttribute,
                    const std::string& defaultText, const std::string& prompt, int maximumLength);

}  // namespace delvaro
