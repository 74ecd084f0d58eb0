// Loading the screen font into a Linux virtual console, and putting the console's own font back.
#include "console/screen_font.h"

#include <linux/kd.h>
#include <sys/ioctl.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <vector>

#include "platform/cp437.h"

namespace delvaro {
namespace {

// The kernel hands fonts out with 32 rows of room per glyph whatever their height.
constexpr unsigned kKernelGlyphRows = 32;
constexpr unsigned kMaxGlyphs = 512;
constexpr unsigned kMaxBytesPerRow = 4;  // glyphs up to 32 pixels wide

struct SavedConsole {
    bool loaded = false;
    int fd = -1;
    console_font_op font{};
    std::vector<unsigned char> fontData;
    std::vector<unipair> map;
};
// Global because the fatal-signal handler puts the font back from it.
SavedConsole saved;

// The signals whose default action ends the program at once, without the ordinary way out.
constexpr int kFatalSignals[] = {SIGQUIT, SIGILL, SIGTRAP, SIGABRT, SIGBUS, SIGFPE, SIGSEGV, SIGSYS};
struct sigaction previousActions[std::size(kFatalSignals)];

bool SetUnicodeMap(int fd, std::vector<unipair>& map) {
    unimapinit init{};
    if (ioctl(fd, PIO_UNIMAPCLR, &init) != 0) return false;
    unimapdesc desc{};
    desc.entry_ct = static_cast<unsigned short>(map.size());
    desc.entries = map.data();
    return ioctl(fd, PIO_UNIMAP, &desc) == 0;
}

bool GetUnicodeMap(int fd, std::vector<unipair>& map) {
    map.assign(4096, unipair{});
    for (int attempt = 0; attempt < 2; ++attempt) {
        unimapdesc desc{};
        desc.entry_ct = static_cast<unsigned short>(map.size());
        desc.entries = map.data();
        if (ioctl(fd, GIO_UNIMAP, &desc) == 0) {
            map.resize(desc.entry_ct);
            return true;
        }
        // Too small: the kernel has told how many entries it holds.
        if (errno != ENOMEM || desc.entry_ct <= map.size()) return false;
        map.assign(desc.entry_ct, unipair{});
    }
    return false;
}

bool SetFont(int fd, console_font_op op, unsigned char* data) {
    op.op = KD_FONT_OP_SET;
    op.flags = 0;
    op.data = data;
    return ioctl(fd, KDFONTOP, &op) == 0;
}

// Only system calls on what was saved beforehand, so that it can run inside a signal handler.
void PutSavedFontBack() {
    SetFont(saved.fd, saved.font, saved.fontData.data());
    SetUnicodeMap(saved.fd, saved.map);
}

extern "C" void RestoreFontAndDie(int signal) {
    // The handler was reset to the default action on entry: raising again ends the program as
    // the signal would have, core dump and all.
    if (saved.loaded) PutSavedFontBack();
    std::raise(signal);
}

void CatchFatalSignals() {
    struct sigaction action {};
    action.sa_handler = RestoreFontAndDie;
    sigemptyset(&action.sa_mask);
    action.sa_flags = static_cast<int>(SA_RESETHAND | SA_NODEFER);
    for (size_t i = 0; i < std::size(kFatalSignals); ++i) {
        sigaction(kFatalSignals[i], &action, &previousActions[i]);
    }
}

void ReleaseFatalSignals() {
    for (size_t i = 0; i < std::size(kFatalSignals); ++i) {
        sigaction(kFatalSignals[i], &previousActions[i], nullptr);
    }
}

// A way out that never reached RestoreConsoleFont (an exit from deep inside) still leaves the
// user's font behind.
struct RestoreAtExit {
    ~RestoreAtExit() { RestoreConsoleFont(); }
} restoreAtExit;

}  // namespace

bool LoadConsoleFont(int terminalFd) {
    if (saved.loaded) return true;
    // Only a virtual console has a keyboard type; on a pseudo-terminal this fails and ends here.
    char keyboardType = 0;
    if (ioctl(terminalFd, KDGKBTYPE, &keyboardType) != 0) return false;

    SavedConsole console;
    console.fd = terminalFd;
    console.fontData.assign(kMaxGlyphs * kKernelGlyphRows * kMaxBytesPerRow, 0);
    console.font.op = KD_FONT_OP_GET;
    console.font.width = 32;
    console.font.height = kKernelGlyphRows;
    console.font.charcount = kMaxGlyphs;
    console.font.data = console.fontData.data();
    if (ioctl(terminalFd, KDFONTOP, &console.font) != 0) return false;
    // Another cell size would change the console's rows and columns under the running screen.
    if (console.font.width != GlyphWidth || console.font.height != GlyphHeight) return false;
    if (!GetUnicodeMap(terminalFd, console.map)) return false;

    std::vector<unsigned char> ours(256 * kKernelGlyphRows, 0);
    const FontTable& table = ScreenFont();
    for (size_t code = 0; code < 256; ++code) {
        std::memcpy(ours.data() + code * kKernelGlyphRows, table.data() + code * GlyphHeight,
                    GlyphHeight);
    }

    console_font_op op{};
    op.width = GlyphWidth;
    op.height = GlyphHeight;
    op.charcount = 256;
    if (!SetFont(terminalFd, op, ours.data())) return false;

    // The screen goes out as Unicode; each CP437 character must land on its own glyph.
    std::vector<unipair> map;
    // Code 0 is never written (a blank goes out as U+0020), so only 1 to 255 need entries.
    for (unsigned code = 1; code < 256; ++code) {
        map.push_back(unipair{static_cast<unsigned short>(Cp437ToUnicode(static_cast<uint8_t>(code))),
                              static_cast<unsigned short>(code)});
    }
    if (!SetUnicodeMap(terminalFd, map)) {
        SetUnicodeMap(terminalFd, console.map);
        SetFont(terminalFd, console.font, console.fontData.data());
        return false;
    }
    saved = std::move(console);
    saved.loaded = true;
    CatchFatalSignals();
    return true;
}

void RestoreConsoleFont() {
    if (!saved.loaded) return;
    ReleaseFatalSignals();
    PutSavedFontBack();
    saved.loaded = false;
    saved = SavedConsole{};
}

}  // namespace delvaro
