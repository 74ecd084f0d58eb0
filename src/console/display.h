// The display backend: shows the cell grid of screen.h and delivers keys. The program draws only
// into the grid; a backend shows it (the terminal for people, a headless one for tests and for
// runs without a screen).
#pragma once

#include <cstdint>

namespace delvaro {

inline constexpr int KeyInterrupted = -1;  // ReadKey: a signal or a lost terminal ends the run

// A key as a backend delivers it: a typed character as its Unicode code point (32 and above), a
// control key as its ASCII code (Enter 13, Esc 27, Backspace 8, Ctrl-U 21...), an editing key as
// one of the codes below, which lie past every code point, and 0 for any other key (function
// keys, Alt combinations). A typed character is thus never taken for a control key: the note
// sign is U+266A, not the 13 that is its glyph's place in the screen's font.
inline constexpr int KeyNone = 0;
inline constexpr int KeyBackspace = 8;
inline constexpr int KeyEnter = 13;
inline constexpr int KeyClearLine = 21;  // Ctrl-U
inline constexpr int KeyEsc = 27;
inline constexpr int KeyLeft = 0x110000;
inline constexpr int KeyRight = 0x110001;
inline constexpr int KeyHome = 0x110002;
inline constexpr int KeyEnd = 0x110003;
inline constexpr int KeyDelete = 0x110004;
inline constexpr int KeyUp = 0x110005;
inline constexpr int KeyDown = 0x110006;
// True for a key that is a character one can type into a text (a blank included).
bool IsTextKey(int key);

// Why the program ends.
enum class RunEnd {
    Completed,     // the last key of a finished scan
    NothingTyped,  // the usage screen's line held no word
    Esc,           // pressed at a question, a key wait or during the scan
    Signal,        // SIGINT, SIGTERM, SIGHUP or a closed output pipe
    KeysGone,      // the keyboard or the terminal went away
};
const char* RunEndText(RunEnd why);

class DisplayBackend {
public:
    virtual ~DisplayBackend() = default;
    // Shows the changed cells of the 25 visible rows; unless forced, only when the last showing is
    // about 1/30 s ago, so that frequent progress writes cost nothing.
    virtual void Present(bool force) = 0;
    // Shows the screen, then waits for the next key (see above), or KeyInterrupted.
    virtual int ReadKey() = 0;
    // True when an Esc press is waiting; any other waiting key stays queued for ReadKey.
    virtual bool EscapePressed() = 0;
    // The hardware cursor: where it stands (1-based) and whether it shows.
    virtual void SetCursor(bool visible, int column, int row) = 0;
    // One frame of the exit effect: the screen from pixel row scanLine of the grid on, then a wait
    // of one 70 Hz refresh.
    virtual void ShowExitFrame(int scanLine) = 0;
    // Clears the screen, shows the cursor and gives the terminal back as the program found it;
    // told why the program ends.
    virtual void Finish(RunEnd why) = 0;
};

// The backend in use; a headless one until the program installs another.
DisplayBackend& Display();
void SetDisplay(DisplayBackend* backend);

}  // namespace delvaro
