// End-to-end test support: the real program in a tmux pane (80 x 25 unless a test asks for
// another size), driven by keys, its screen read back with texts and colours.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace delvaro::test {

struct TerminalCell {
    std::string glyph = " ";  // one character in UTF-8
    int foreground = -1;      // palette index 0-255; -1 for the terminal's default colour
    int background = -1;
    bool bold = false;
    bool blink = false;
    bool operator==(const TerminalCell&) const = default;
};

class TerminalScreen {
public:
    static constexpr int Columns = 80;
    static constexpr int Rows = 25;

    // The output of "capture-pane -p -e": lines of text with SGR escapes, whose state carries on
    // from line to line. Cells past the end of a line are blank in the default colours.
    static TerminalScreen Parse(std::string_view captured);

    // Column and row are 1-based.
    const TerminalCell& At(int column, int row) const;
    std::string Text(int column, int row, int length) const;
    std::string RowText(int row) const { return Text(1, row, Columns); }
    // The cell's colours as a DOS attribute byte (bold counts as a bright foreground), or -1 when
    // a colour is the terminal's default or none of the 16.
    int Attribute(int column, int row) const;
    // All rows, for failure messages.
    std::string Dump() const;
    // The first cells (up to 10) where the screens look different; empty when they look alike.
    // Blank cells are compared by their background only, and only where both captures know it:
    // tmux reports the cells a terminal erased in a colour as default blanks. A skipped row (1 to
    // 25; 0 for none) is left out.
    std::string Differences(const TerminalScreen& other, int skipRow = 0) const;

private:
    std::vector<TerminalCell> cells_ = std::vector<TerminalCell>(Columns * Rows);
};

class TmuxTerminal {
public:
    static bool Available();

    // Runs the shell command line in the directory, in a pane of a private tmux server with
    // TERM=xterm-256color. When the command ends its exit code is kept and the pane stays as the
    // command left it.
    TmuxTerminal(const std::string& workingDirectory, const std::string& command, int columns = 80,
                 int rows = 25);
    ~TmuxTerminal();
    TmuxTerminal(const TmuxTerminal&) = delete;
    TmuxTerminal& operator=(const TmuxTerminal&) = delete;

    bool Started() const { return started_; }
    // Typed as they are.
    void SendText(const std::string& text);
    // A key by its tmux name: "Enter", "Escape", "BSpace", "Up", "F5"...
    void SendKey(const std::string& keyName);
    // Resizes the pane, as a user dragging the window's edge does: the program gets SIGWINCH.
    void Resize(int columns, int rows);

    TerminalScreen Capture() const;
    // The same, but blanks written at the end of a line keep their colours: Capture reads them as
    // default blanks, as tmux leaves them out. Cells only erased still read as default blanks.
    TerminalScreen CaptureWithTrailingBlanks() const;
    bool CursorVisible() const;
    // Waits until the text shows on the row (anywhere on the screen for row 0).
    bool WaitForText(const std::string& text, int row = 0,
                     std::chrono::milliseconds timeout = std::chrono::seconds(10));
    // Waits until Capture looks like the screen (see Differences); the last capture either way.
    TerminalScreen WaitForScreen(const TerminalScreen& expected, int skipRow = 0,
                                 std::chrono::milliseconds timeout = std::chrono::seconds(10));
    // The command's exit code once it has ended; nothing if it is still running at the deadline.
    std::optional<int> WaitForExit(std::chrono::milliseconds timeout = std::chrono::seconds(10));

private:
    int Tmux(std::vector<std::string> arguments, std::string* output = nullptr) const;

    std::string socket_;
    std::string socketPath_;
    std::string statusDir_;
    std::string statusFile_;
    bool started_ = false;
};

// Expects the text at (column, row) of the screen, every cell of it in the DOS attribute.
void ExpectScreenText(const TerminalScreen& screen, int column, int row, const std::string& text,
                      int attribute);

// The text in single quotes for sh.
std::string ShellQuote(const std::string& text);

}  // namespace delvaro::test
