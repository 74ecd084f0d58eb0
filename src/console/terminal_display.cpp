#include "console/terminal_display.h"

// The curses calls as functions: their macro forms clash with names such as erase().
#define NCURSES_NOMACROS
#include <curses.h>
#include <fcntl.h>
#include <langinfo.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <term.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <clocale>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <deque>

#include "platform/cp437.h"
#include "console/key_decoder.h"
#include "console/screen.h"
#include "console/screen_font.h"
#include "platform/program_services.h"

namespace delvaro {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr auto kPresentInterval = milliseconds(33);
constexpr auto kKeyPollInterval = milliseconds(5);
// A lone ESC is told from the start of a key's sequence by the quiet after it.
constexpr auto kEscapeQuiet = milliseconds(30);
// The longest wait for a key between two looks at the signal flag.
constexpr int kPollMilliseconds = 100;

// DOS colour order (black, blue, green, cyan, red, magenta, brown, light grey) in ANSI numbers.
constexpr short kAnsiOfDos[8] = {COLOR_BLACK, COLOR_BLUE,    COLOR_GREEN,  COLOR_CYAN,
                                 COLOR_RED,   COLOR_MAGENTA, COLOR_YELLOW, COLOR_WHITE};

// Shown alone while the terminal is smaller than the screen.
constexpr char kTooSmallNotice[] = "make the terminal at least 80 x 24 (Esc ends)";

struct TerminalFds {
    int in = -1;
    int out = -1;
};

// Standard input and output when both are the terminal; else the process's own terminal, so that
// "delvar GAME.DAT > log.txt" still runs full-screen. Opened once, kept for the run.
TerminalFds FindTerminal() {
    static const TerminalFds fds = [] {
        if (isatty(STDIN_FILENO) != 0 && isatty(STDOUT_FILENO) != 0) {
            return TerminalFds{STDIN_FILENO, STDOUT_FILENO};
        }
        const int fd = open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (fd < 0) return TerminalFds{};
        if (isatty(fd) == 0) {
            close(fd);
            return TerminalFds{};
        }
        return TerminalFds{fd, fd};
    }();
    return fds;
}
// Set once InspectTerminal has found the terminal; before that the font goes to standard output.
bool terminalFound = false;

// term.h defines "columns" and "lines" as macros, hence width and height here.
bool WindowSize(int fd, int& width, int& height) {
    winsize size{};
    if (ioctl(fd, TIOCGWINSZ, &size) != 0) return false;
    width = size.ws_col;
    height = size.ws_row;
    return width > 0 && height > 0;
}

bool FitsTheScreen(int width, int height) { return width >= MinimumColumns && height >= MinimumRows; }

// Raised by SIGWINCH; the next showing repaints everything at the new size.
volatile std::sig_atomic_t windowChanged = 0;
extern "C" void NoteWindowChange(int) { windowChanged = 1; }

bool LocaleIsUtf8() {
    const char* codeset = nl_langinfo(CODESET);
    return codeset != nullptr && (std::strcmp(codeset, "UTF-8") == 0 || std::strcmp(codeset, "utf8") == 0);
}

class TerminalDisplay final : public DisplayBackend {
public:
    ~TerminalDisplay() override {
        // A way out that skipped Finish must still not leave the terminal in raw mode.
        if (running_) endwin();
    }

    bool Start();
    bool Running() const { return running_; }

    void Present(bool force) override;
    int ReadKey() override;
    bool EscapePressed() override;
    void SetCursor(bool visible, int column, int row) override;
    void ShowExitFrame(int scanLine) override;
    void Finish(RunEnd why) override;

private:
    void SetUpColours();
    void DrawCell(int y, int x, Cell cell);
    void FollowWindowSize();
    bool TooSmall() const { return !FitsTheScreen(width_, height_); }
    void ShowTooSmallNotice();
    // Waits up to timeoutMs for input and reads what is there; false when nothing came.
    bool ReadInput(int timeoutMs);
    void DecodeKeys();

    SCREEN* screen_ = nullptr;
    FILE* terminalFile_ = nullptr;
    TerminalFds fds_;
    int width_ = MinimumColumns;
    int height_ = ScreenRows;
    bool noticeShown_ = false;
    bool running_ = false;
    bool sixteenColours_ = false;

    std::array<Cell, ScreenColumns * ScreenRows> shown_{};
    bool shownValid_ = false;
    int startRow_ = 1;
    Clock::time_point lastShown_{};
    Clock::time_point lastPolled_{};
    bool everShown_ = false;

    bool cursorVisible_ = false;
    int cursorColumn_ = 1;
    int cursorRow_ = 1;
    int appliedVisibility_ = -1;

    KeyDecoder decoder_;
    std::deque<int> keys_;
    Clock::time_point lastByte_{};
    bool terminalGone_ = false;
};

bool TerminalDisplay::Start() {
    // The glyphs go out as UTF-8 whatever the environment's locale names.
    std::setlocale(LC_CTYPE, "");
    if (!LocaleIsUtf8()) std::setlocale(LC_CTYPE, "C.UTF-8");

    fds_ = FindTerminal();
    if (fds_.out < 0) return false;
    if (!WindowSize(fds_.out, width_, height_)) return false;
    // Set before curses starts, so that curses leaves SIGWINCH to us: keys are read here, not
    // through curses, whose own resize handling would never run.
    struct sigaction action {};
    action.sa_handler = NoteWindowChange;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGWINCH, &action, nullptr);
    windowChanged = 0;

    FILE* out = stdout;
    FILE* in = stdin;
    if (fds_.out != STDOUT_FILENO) {
        if (terminalFile_ == nullptr) terminalFile_ = fdopen(fds_.out, "r+");
        if (terminalFile_ == nullptr) return false;
        out = in = terminalFile_;
    }
    screen_ = newterm(nullptr, out, in);
    if (screen_ == nullptr) return false;
    set_term(screen_);
    if (!has_colors() || start_color() == ERR) {
        endwin();
        delscreen(screen_);
        screen_ = nullptr;
        return false;
    }
    raw();
    noecho();
    nonl();
    keypad(stdscr, FALSE);
    intrflush(stdscr, FALSE);
    leaveok(stdscr, FALSE);
    // Keys are read from fd 0 here, not by curses: it must not cut a refresh short for them.
    typeahead(-1);
    SetUpColours();
    erase();

    running_ = true;
    noticeShown_ = false;
    shownValid_ = false;
    everShown_ = false;
    startRow_ = 1;
    appliedVisibility_ = -1;
    cursorVisible_ = false;
    keys_.clear();
    decoder_ = KeyDecoder{};
    terminalGone_ = false;
    return true;
}

void TerminalDisplay::SetUpColours() {
    // With 16 colours and pairs enough, every (foreground, background) gets a pair of its own
    // from 1 up, so no cell relies on the terminal's default colours.
    sixteenColours_ = COLORS >= 16 && COLOR_PAIRS > 16 * 8;
    if (sixteenColours_) {
        for (int bg = 0; bg < 8; ++bg) {
            for (int fg = 0; fg < 16; ++fg) {
                const auto ansiFg = static_cast<short>(kAnsiOfDos[fg & 7] + (fg & 8));
                init_pair(static_cast<short>(bg * 16 + fg + 1), ansiFg, kAnsiOfDos[bg]);
            }
        }
        return;
    }
    // Eight colours, bright ones by bold: 64 pairs of base colours, but pair 0 is fixed to the
    // terminal's defaults. It takes light grey on black, the usual default, and that combination's
    // number (7) takes black on black.
    assume_default_colors(COLOR_WHITE, COLOR_BLACK);
    for (int bg = 0; bg < 8; ++bg) {
        for (int fg = 0; fg < 8; ++fg) {
            const int pair = bg * 8 + fg;
            if (pair == 0 || pair >= COLOR_PAIRS) continue;
            if (pair == 7) {
                init_pair(7, COLOR_BLACK, COLOR_BLACK);
            } else {
                init_pair(static_cast<short>(pair), kAnsiOfDos[fg], kAnsiOfDos[bg]);
            }
        }
    }
}

void TerminalDisplay::DrawCell(int y, int x, Cell cell) {
    const int fg = cell.attribute & 0x0F;
    const int bg = (cell.attribute >> 4) & 0x07;
    attr_t attributes = (cell.attribute & 0x80) != 0 ? A_BLINK : A_NORMAL;
    int pair = 0;
    if (sixteenColours_) {
        pair = bg * 16 + fg + 1;
    } else {
        if ((fg & 8) != 0) attributes |= A_BOLD;
        pair = bg * 8 + (fg & 7);
        if (pair == 7) pair = 0;
        else if (pair == 0) pair = 7;
        if (pair >= COLOR_PAIRS) pair = 0;
    }
    char32_t glyph = Cp437ToUnicode(cell.character);
    if (glyph == 0x00A0) glyph = U' ';  // some fonts draw the no-break space visibly
    const wchar_t text[2] = {static_cast<wchar_t>(glyph), L'\0'};
    cchar_t character;
    setcchar(&character, text, attributes, static_cast<short>(pair), nullptr);
    mvadd_wchnstr(y, x, &character, 1);
}

void TerminalDisplay::FollowWindowSize() {
    // After a resize the terminal may have dropped or moved any cell, even when the size came back
    // to what it was: a signal always means a whole repaint.
    const bool signalled = windowChanged != 0;
    windowChanged = 0;
    int width = width_, height = height_;
    if (!WindowSize(fds_.out, width, height)) return;
    if (!signalled && width == width_ && height == height_) return;
    width_ = width;
    height_ = height;
    resizeterm(height, width);
    clearok(curscr, TRUE);
    shownValid_ = false;
    noticeShown_ = false;
    appliedVisibility_ = -1;
}

void TerminalDisplay::ShowTooSmallNotice() {
    if (noticeShown_) return;
    erase();
    attrset(A_NORMAL);
    mvaddnstr(0, 0, kTooSmallNotice, width_);
    curs_set(0);
    appliedVisibility_ = -1;
    refresh();
    noticeShown_ = true;
    shownValid_ = false;
}

void TerminalDisplay::Present(bool force) {
    if (!running_) return;
    const auto now = Clock::now();
    if (!force && everShown_ && now - lastShown_ < kPresentInterval) return;
    lastShown_ = now;
    everShown_ = true;
    FollowWindowSize();
    if (TooSmall()) {
        ShowTooSmallNotice();
        return;
    }
    noticeShown_ = false;

    // At 24 rows the grid's row 25 stays off screen.
    const int rows = std::min(ScreenRows, height_);
    for (int y = 0; y < rows; ++y) {
        for (int x = 0; x < ScreenColumns; ++x) {
            const Cell* cell = CellAt(x + 1, startRow_ + y);
            const Cell wanted = cell != nullptr ? *cell : Cell{0, 0};
            Cell& shown = shown_[static_cast<size_t>(y * ScreenColumns + x)];
            if (shownValid_ && shown == wanted) continue;
            DrawCell(y, x, wanted);
            shown = wanted;
        }
    }
    shownValid_ = true;

    const int visibility = cursorVisible_ ? 1 : 0;
    if (visibility != appliedVisibility_) {
        curs_set(visibility);
        appliedVisibility_ = visibility;
    }
    move(std::clamp(cursorRow_, 1, rows) - 1, std::clamp(cursorColumn_, 1, ScreenColumns) - 1);
    refresh();
}

bool TerminalDisplay::ReadInput(int timeoutMs) {
    if (terminalGone_) return false;
    pollfd input{fds_.in, POLLIN, 0};
    const int ready = poll(&input, 1, timeoutMs);
    if (ready == 0) return false;
    if (ready < 0) {
        if (errno != EINTR && errno != EAGAIN) terminalGone_ = true;
        return false;
    }
    if ((input.revents & POLLIN) != 0) {
        char buffer[256];
        const ssize_t count = read(fds_.in, buffer, sizeof buffer);
        if (count > 0) {
            decoder_.Feed(std::string_view(buffer, static_cast<size_t>(count)));
            lastByte_ = Clock::now();
            return true;
        }
        // End of input or EIO: the terminal has been closed.
        if (count == 0 || (errno != EINTR && errno != EAGAIN)) terminalGone_ = true;
        return false;
    }
    if ((input.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0) terminalGone_ = true;
    return false;
}

void TerminalDisplay::DecodeKeys() {
    for (;;) {
        const bool idle = Clock::now() - lastByte_ >= kEscapeQuiet;
        const std::optional<int> key = decoder_.Next(idle);
        if (!key) return;
        keys_.push_back(*key);
    }
}

int TerminalDisplay::ReadKey() {
    if (!running_) return KeyInterrupted;
    Present(true);
    for (;;) {
        if (PendingSignal() != 0) return KeyInterrupted;
        if (windowChanged != 0) Present(true);
        DecodeKeys();
        if (TooSmall()) {
            // Nothing typed at a screen the user cannot see is taken, but Esc ends the run.
            const bool esc = std::find(keys_.begin(), keys_.end(), KeyEsc) != keys_.end();
            keys_.clear();
            if (esc) return KeyInterrupted;
        }
        if (!keys_.empty()) {
            const int key = keys_.front();
            keys_.pop_front();
            return key;
        }
        if (terminalGone_) return KeyInterrupted;
        int waitMs = kPollMilliseconds;
        if (decoder_.HasPending()) {
            // Held bytes become keys once the input has been quiet long enough.
            const auto quiet = std::chrono::duration_cast<milliseconds>(Clock::now() - lastByte_);
            waitMs = static_cast<int>(std::clamp<milliseconds::rep>((kEscapeQuiet - quiet).count() + 1, 1,
                                                                      kEscapeQuiet.count() + 1));
        }
        ReadInput(waitMs);
    }
}

bool TerminalDisplay::EscapePressed() {
    if (!running_) return false;
    // Asked after every chunk, many thousand times a second: the terminal is looked at no more
    // often than every few milliseconds, which no one can tell from at once. Keys wait in the
    // terminal's buffer meanwhile.
    const auto now = Clock::now();
    if (now - lastPolled_ < kKeyPollInterval) return false;
    lastPolled_ = now;
    Present(false);
    // Only what is already waiting; a flood of input must not hold the scan up either.
    for (int reads = 0; reads < 16 && ReadInput(0); ++reads) {
    }
    DecodeKeys();
    const auto esc = std::find(keys_.begin(), keys_.end(), KeyEsc);
    const bool pressed = esc != keys_.end();
    if (TooSmall()) {
        keys_.clear();
    } else if (pressed) {
        keys_.erase(esc);
    }
    return pressed;
}

void TerminalDisplay::SetCursor(bool visible, int column, int row) {
    cursorVisible_ = visible;
    cursorColumn_ = column;
    cursorRow_ = row;
}

void TerminalDisplay::ShowExitFrame(int scanLine) {
    startRow_ = 1 + std::max(scanLine, 0) / 16;
    Present(true);
    // One refresh of a 70 Hz screen.
    const timespec frame{0, 14'286'000};
    nanosleep(&frame, nullptr);
}

void TerminalDisplay::Finish(RunEnd) {
    if (!running_) return;
    running_ = false;
    erase();
    refresh();
    curs_set(1);
    endwin();
    delscreen(screen_);
    screen_ = nullptr;
    startRow_ = 1;
    RestoreConsoleFont();
}

}  // namespace

TerminalStatus InspectTerminal() {
    TerminalStatus status;
    const TerminalFds fds = FindTerminal();
    if (fds.out < 0) return status;
    terminalFound = true;
    const char* type = std::getenv("TERM");
    status.type = type != nullptr ? type : "";
    if (!WindowSize(fds.out, status.width, status.height)) {
        status.width = status.height = 0;
    }
    // With an error variable given, setupterm reports a missing or unknown terminal instead of
    // printing and exiting.
    int error = 0;
    bool capable = false;
    if (setupterm(nullptr, fds.out, &error) == OK) {
        const char* move = tigetstr("cup");
        capable = error == 1 && tigetnum("colors") >= 8 && move != nullptr && move != reinterpret_cast<char*>(-1);
        del_curterm(cur_term);
    }
    if (!capable) {
        status.check = TerminalCheck::LacksCapabilities;
    } else if (!FitsTheScreen(status.width, status.height)) {
        status.check = TerminalCheck::TooSmall;
    } else {
        status.check = TerminalCheck::Usable;
    }
    return status;
}

int TerminalOutputFd() { return terminalFound ? FindTerminal().out : STDOUT_FILENO; }

DisplayBackend* StartTerminalDisplay() {
    static TerminalDisplay display;
    if (!display.Running() && !display.Start()) return nullptr;
    SetDisplay(&display);
    return &display;
}

}  // namespace delvaro
