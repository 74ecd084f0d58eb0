/*
 * Drives a command inside a private tmux server and turns what the pane shows into cells that
 * tests can compare. Each TmuxTerminal operation becomes a tmux client call through Tmux and Run;
 * captures then pass through TerminalScreen::Parse, which uses ApplySgr to track colours. The
 * waiting methods poll, because the command runs independently of the test. Its exit code comes
 * back through a status file, as the pane's shell outlives the command. The destructor stops the
 * server before it removes the socket and the status directory.
 */
#include "support/tmux_terminal.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

extern char** environ;

namespace delvaro::test {
namespace {

constexpr const char* kTmux = "/usr/bin/tmux";

// Runs the program with its arguments; its standard output goes to *output when asked for.
int Run(const std::vector<std::string>& arguments, std::string* output) {
    // The pointers refer into the caller's strings, which outlive the spawn. The first argument
    // must be a path to the executable, since posix_spawn does not search PATH.
    std::vector<char*> argv;
    for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);

    int pipeFds[2] = {-1, -1};
    if (output != nullptr && pipe(pipeFds) != 0) return -1;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    if (output != nullptr) {
        // File actions run in the order they are added, so the write end is duplicated onto
        // standard output before the original descriptors are closed.
        posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDOUT_FILENO);
        posix_spawn_file_actions_addclose(&actions, pipeFds[0]);
        posix_spawn_file_actions_addclose(&actions, pipeFds[1]);
    } else {
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    }
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (output != nullptr) {
        // The parent's copy of the write end has to go, or the read loop would never see end of
        // file.
        close(pipeFds[1]);
        output->clear();
        char buffer[4096];
        ssize_t count = 0;
        // Output is drained before waitpid: a child that filled the pipe would otherwise block
        // while the parent waited for it. After a failed spawn the loop is skipped, but the pipe
        // is still closed.
        while (spawned == 0 && (count = read(pipeFds[0], buffer, sizeof buffer)) > 0) {
            output->append(buffer, static_cast<size_t>(count));
        }
        close(pipeFds[0]);
    }
    if (spawned != 0) return -1;
    int status = 0;
    if (waitpid(pid, &status, 0) != pid) return -1;
    // An end by signal counts as -1, the same as a failure to start.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The lead byte gives the length: 0xE2 starts a three-byte character. ASCII and stray continuation
// bytes count as one, so the parser always moves on.
size_t Utf8Length(unsigned char lead) {
    if (lead >= 0xF0) return 4;
    if (lead >= 0xE0) return 3;
    if (lead >= 0xC0) return 2;
    return 1;
}

// One SGR sequence's parameters applied to the running state.
void ApplySgr(const std::string& parameters, TerminalCell& state) {
    std::vector<int> values;
    std::stringstream stream(parameters);
    std::string item;
    while (std::getline(stream, item, ';')) values.push_back(item.empty() ? 0 : std::atoi(item.c_str()));
    // A bare ESC[m has no parameters and means reset, just like ESC[0m.
    if (values.empty()) values.push_back(0);
    for (size_t i = 0; i < values.size(); ++i) {
        const int v = values[i];
        if (v == 0) {
            state = TerminalCell{};
        } else if (v == 1) {
            state.bold = true;
        } else if (v == 22) {
            state.bold = false;
        } else if (v == 5) {
            state.blink = true;
        } else if (v == 25) {
            state.blink = false;
        } else if (v >= 30 && v <= 37) {
            state.foreground = v - 30;
        } else if (v >= 90 && v <= 97) {
            state.foreground = v - 90 + 8;
        } else if (v == 39) {
            state.foreground = -1;
        } else if (v >= 40 && v <= 47) {
            state.background = v - 40;
        } else if (v >= 100 && v <= 107) {
            state.background = v - 100 + 8;
        } else if (v == 49) {
            state.background = -1;
        } else if (v == 38 || v == 48) {
            // The extra parameters must be skipped, or they would be read as codes of their own.
            // 38;5;208 sets foreground 208 and skips two values; without that, the 5 would turn on
            // blink. 38;2;r;g;b skips four and leaves -2, for which Attribute returns -1.
            int colour = -2;  // a direct RGB colour is none of the palette's
            if (i + 2 < values.size() && values[i + 1] == 5) {
                colour = values[i + 2];
                i += 2;
            } else if (i + 4 < values.size() && values[i + 1] == 2) {
                i += 4;
            }
            (v == 38 ? state.foreground : state.background) = colour;
        }
    }
}

}  // namespace

// Walks the capture once, with a 1-based cursor. Line feeds move the cursor but leave the colour
// state alone, escapes change only the state, and anything else fills one cell. Cells never
// reached keep their defaults, so an empty capture gives a blank screen.
TerminalScreen TerminalScreen::Parse(std::string_view captured) {
    TerminalScreen screen;
    TerminalCell state;
    int row = 1, column = 1;
    size_t i = 0;
    while (i < captured.size() && row <= Rows) {
        const char c = captured[i];
        if (c == '\n') {
            ++row;
            column = 1;
            ++i;
        } else if (c == '\x1B') {
            // CSI: parameters up to the final byte; only SGR changes the cells.
            size_t end = i + 1;
            // An escape without '[' is dropped together with the one byte after it. An unfinished
            // CSI sequence runs to the end of the input and ends the loop.
            if (end < captured.size() && captured[end] == '[') {
                ++end;
                while (end < captured.size() && !(captured[end] >= 0x40 && captured[end] <= 0x7E)) ++end;
                if (end < captured.size() && captured[end] == 'm') {
                    // The text between '[' and the final 'm': for ESC[1;31m this passes "1;31".
                    ApplySgr(std::string(captured.substr(i + 2, end - i - 2)), state);
                }
            }
            i = end + 1;
        } else {
            // Capped at the bytes left, so a character cut off at the end of the capture is not
            // read past it.
            const size_t length = std::min(Utf8Length(static_cast<unsigned char>(c)), captured.size() - i);
            // Characters beyond column 80 are consumed without being stored, which keeps the index
            // below inside its row.
            if (column <= Columns) {
                // Rows are stored one after another: column 3 of row 2 is index 80 + 2 = 82.
                TerminalCell& cell = screen.cells_[static_cast<size_t>((row - 1) * Columns + (column - 1))];
                // The glyph is set after the copy, because the running state carries only the
                // default blank.
                cell = state;
                cell.glyph = std::string(captured.substr(i, length));
            }
            ++column;
            i += length;
        }
    }
    return screen;
}

const TerminalCell& TerminalScreen::At(int column, int row) const {
    // Static because At returns a reference; positions off the screen read as a default blank
    // cell.
    static const TerminalCell outside;
    if (column < 1 || column > Columns || row < 1 || row > Rows) return outside;
    return cells_[static_cast<size_t>((row - 1) * Columns + (column - 1))];
}

std::string TerminalScreen::Text(int column, int row, int length) const {
    std::string text;
    // Stops at the right edge, so the result can have fewer cells than length asks for.
    for (int x = column; x < column + length && x <= Columns; ++x) text += At(x, row).glyph;
    return text;
}

int TerminalScreen::Attribute(int column, int row) const {
    // ANSI colour numbers back to DOS order.
    static constexpr int kDosOfAnsi[8] = {0, 4, 2, 6, 1, 5, 3, 7};
    const TerminalCell& cell = At(column, row);
    // A background above 7 has no place in the byte: bits 4 to 6 hold the background and bit 7 is
    // blink.
    if (cell.foreground < 0 || cell.foreground > 15 || cell.background < 0 || cell.background > 7) {
        return -1;
    }
    // The low three bits are reordered and the bright bit is kept. Foreground 9 becomes 4 + 8 =
    // 12; on background 4, which maps to 1, the attribute is 0x1C.
    int foreground = kDosOfAnsi[cell.foreground & 7] + (cell.foreground & 8);
    if (cell.bold) foreground |= 8;
    return foreground | kDosOfAnsi[cell.background] << 4 | (cell.blink ? 0x80 : 0);
}

std::string TerminalScreen::Dump() const {
    std::string text;
    for (int row = 1; row <= Rows; ++row) text += RowText(row) + "\n";
    return text;
}

std::string TerminalScreen::Differences(const TerminalScreen& other, int skipRow) const {
    auto describe = [](const TerminalCell& cell) {
        return "'" + cell.glyph + "' " + std::to_string(cell.foreground) + "/" +
               std::to_string(cell.background) + (cell.bold ? " bold" : "") + (cell.blink ? " blink" : "");
    };
    std::string text;
    int shown = 0;
    for (int row = 1; row <= Rows && shown < 10; ++row) {
        if (row == skipRow) continue;
        for (int column = 1; column <= Columns && shown < 10; ++column) {
            const TerminalCell& mine = At(column, row);
            const TerminalCell& theirs = other.At(column, row);
            // Two blanks with backgrounds 4 and -1 count as alike, 4 and 1 do not. Their
            // foreground, bold and blink are ignored, since a blank shows no glyph. Other cells
            // must match in every field.
            const bool blanks = mine.glyph == " " && theirs.glyph == " ";
            if (blanks ? mine.background == theirs.background || mine.background == -1 ||
                             theirs.background == -1
                       : mine == theirs) {
                continue;
            }
            text += "column " + std::to_string(column) + " row " + std::to_string(row) + ": " +
                    describe(At(column, row)) + " against " + describe(other.At(column, row)) + "\n";
            ++shown;
        }
    }
    return text;
}

bool TmuxTerminal::Available() { return access(kTmux, X_OK) == 0; }

// The command sits in a shell script that writes its exit status to the status file and then
// sleeps, which keeps the pane alive. The newline after the command lets $? pick up the status of
// its last line. If anything here fails, started_ stays false, so a test should check Started
// before it uses the terminal.
TmuxTerminal::TmuxTerminal(const std::string& workingDirectory, const std::string& command,
                           int columns, int rows) {
    static std::atomic<int> sessions{0};
    // The process id separates test processes running at once, the counter separates terminals
    // within one process. Each therefore gets its own server.
    socket_ = "delvaro-test-" + std::to_string(getpid()) + "-" + std::to_string(sessions++);
    char dirTemplate[] = "/tmp/delvaro-tmux-XXXXXX";
    // The path members are still empty here, so the destructor has nothing to remove.
    if (mkdtemp(dirTemplate) == nullptr) return;
    statusDir_ = dirTemplate;
    statusFile_ = statusDir_ + "/exit-status";

    // The pane keeps showing what the command left after it ends, for the test to look at.
    const std::string script = "export TERM=xterm-256color; " + command + "\necho \"exit=$?\" > " +
                               ShellQuote(statusFile_) + "; exec sleep 86400";
    // The status line goes before the session starts, so the pane has its rows from the first.
    started_ = Tmux({"start-server", ";", "set-option", "-g", "status", "off", ";", "set-option", "-g",
                     "remain-on-exit", "on", ";", "new-session", "-d", "-s", "main", "-x",
                     std::to_string(columns), "-y", std::to_string(rows), "-c", workingDirectory,
                     "sh", "-c", script}) == 0;
    if (started_ && Tmux({"display-message", "-p", "#{socket_path}"}, &socketPath_) == 0) {
        while (!socketPath_.empty() && socketPath_.back() == '\n') socketPath_.pop_back();
    }
}

// Each step depends only on what the constructor reached, so a partly built terminal is cleaned up
// too. The status file goes before its directory, because rmdir removes only an empty one.
TmuxTerminal::~TmuxTerminal() {
    if (started_) Tmux({"kill-server"});
    // The server leaves its socket file behind.
    if (!socketPath_.empty()) unlink(socketPath_.c_str());
    if (!statusFile_.empty()) std::remove(statusFile_.c_str());
    if (!statusDir_.empty()) rmdir(statusDir_.c_str());
}

int TmuxTerminal::Tmux(std::vector<std::string> arguments, std::string* output) const {
    // Every call names the same private socket, so it reaches this object's server. Reading
    // /dev/null as the configuration keeps the user's own tmux settings from changing the results.
    arguments.insert(arguments.begin(), {kTmux, "-u", "-L", socket_, "-f", "/dev/null"});
    return Run(arguments, output);
}

void TmuxTerminal::SendText(const std::string& text) {
    // tmux takes an argument's final ';' for a command separator unless it is escaped.
    std::string argument = text;
    // For example, "a;" is sent as "a\;". The -l below makes tmux type the text literally, so a
    // word such as "Enter" is not taken for a key.
    if (!argument.empty() && argument.back() == ';') argument.insert(argument.size() - 1, "\\");
    Tmux({"send-keys", "-t", "main", "-l", argument});
}

void TmuxTerminal::SendKey(const std::string& keyName) { Tmux({"send-keys", "-t", "main", keyName}); }

void TmuxTerminal::Resize(int columns, int rows) {
    Tmux({"resize-window", "-t", "main", "-x", std::to_string(columns), "-y", std::to_string(rows)});
}

TerminalScreen TmuxTerminal::Capture() const {
    std::string captured;
    Tmux({"capture-pane", "-p", "-e", "-t", "main"}, &captured);
    return TerminalScreen::Parse(captured);
}

TerminalScreen TmuxTerminal::CaptureWithTrailingBlanks() const {
    std::string captured;
    // The -N option is the one difference from Capture: it makes tmux keep the spaces at line
    // ends.
    Tmux({"capture-pane", "-p", "-e", "-N", "-t", "main"}, &captured);
    return TerminalScreen::Parse(captured);
}

bool TmuxTerminal::CursorVisible() const {
    std::string flag;
    Tmux({"display-message", "-p", "-t", "main", "#{cursor_flag}"}, &flag);
    // The reply ends in a newline, so only its first character is tested. A failed call leaves it
    // empty and reads as hidden.
    return flag.rfind('1', 0) == 0;
}

// Each round looks at the screen before the clock, so even a zero timeout gets one capture. The
// text has to fit on one row, since Dump puts a newline after each.
bool TmuxTerminal::WaitForText(const std::string& text, int row, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        const TerminalScreen screen = Capture();
        const std::string shown = row == 0 ? screen.Dump() : screen.RowText(row);
        if (shown.find(text) != std::string::npos) return true;
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

TerminalScreen TmuxTerminal::WaitForScreen(const TerminalScreen& expected, int skipRow,
                                           std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        TerminalScreen screen = Capture();
        // Returning the last capture on a timeout lets the caller report what still differs.
        if (screen.Differences(expected, skipRow).empty() || std::chrono::steady_clock::now() >= deadline) {
            return screen;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

std::optional<int> TmuxTerminal::WaitForExit(std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        // Opened afresh in each round, because the file does not exist until the command has
        // ended.
        std::ifstream file(statusFile_);
        std::string line;
        // The line is complete once the shell's echo has written it out.
        if (std::getline(file, line) && !file.eof() && line.rfind("exit=", 0) == 0) {
            // Skips the five characters of "exit=", so "exit=3" returns 3.
            return std::atoi(line.c_str() + 5);
        }
        if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

std::string ShellQuote(const std::string& text) {
    std::string quoted = "'";
    for (const char c : text) {
        // A quote cannot be escaped inside single quotes, so the string is closed, an escaped
        // quote added and the string reopened: it's becomes 'it'\''s'.
        if (c == '\'') quoted += "'\\''";
        else quoted += c;
    }
    return quoted + "'";
}

void ExpectScreenText(const TerminalScreen& screen, int column, int row, const std::string& text,
                      int attribute) {
    // The size counts bytes while Text counts cells, so the expected text has to be ASCII. These
    // checks do not stop the test, so wrong text and wrong colours are both reported.
    EXPECT_EQ(screen.Text(column, row, static_cast<int>(text.size())), text)
        << "row " << row << "\n" << screen.Dump();
    for (int i = 0; i < static_cast<int>(text.size()); ++i) {
        EXPECT_EQ(screen.Attribute(column + i, row), attribute)
            << "row " << row << " column " << column + i;
    }
}

}  // namespace delvaro::test
