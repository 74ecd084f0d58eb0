#include "console/screen_font.h"

#include <linux/kd.h>
#include <sys/ioctl.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "console/cp437.h"

namespace delvaro {
namespace {

// Single-line box drawing: which arms each glyph has. The vertical stroke is pixels 3 and 4, the
// horizontal one row 8; a left arm runs over pixels 0-4 and a right arm over 3-7, so that arms
// meet in the middle and join the neighbouring cells at the edges.
struct BoxGlyph {
    uint8_t code;
    bool up, down, left, right;
};
constexpr BoxGlyph kBoxGlyphs[] = {
    {0xB3, true, true, false, false},  {0xB4, true, true, true, false},
    {0xBF, false, true, true, false},  {0xC0, true, false, false, true},
    {0xC1, true, false, true, true},   {0xC2, false, true, true, true},
    {0xC3, true, true, false, true},   {0xC4, false, false, true, true},
    {0xC5, true, true, true, true},    {0xD9, true, false, true, false},
    {0xDA, false, true, false, true},
};

constexpr uint8_t kVertical = 0x18;
constexpr uint8_t kLeftArm = 0xF8;
constexpr uint8_t kRightArm = 0x1F;
constexpr int kStrokeRow = 8;

struct Font {
    FontTable table{};
    std::array<bool, 256> own{};
};

Font BuildFont() {
    Font font;
    auto glyph = [&font](uint8_t code) {
        font.own[code] = true;
        return font.table.data() + code * GlyphHeight;
    };
    // The blanks: nothing to draw, but they are ours all the same.
    glyph(0x00);
    glyph(0x20);
    glyph(0xFF);

    for (const BoxGlyph& box : kBoxGlyphs) {
        uint8_t* rows = glyph(box.code);
        for (int row = 0; row < GlyphHeight; ++row) {
            if ((box.up && row <= kStrokeRow) || (box.down && row >= kStrokeRow)) rows[row] = kVertical;
        }
        if (box.left) rows[kStrokeRow] |= kLeftArm;
        if (box.right) rows[kStrokeRow] |= kRightArm;
    }

    // Shades alternate row by row so that neighbouring cells continue the pattern.
    const uint8_t shades[3][2] = {{0x22, 0x88}, {0x55, 0xAA}, {0xDD, 0x77}};
    for (int shade = 0; shade < 3; ++shade) {
        uint8_t* rows = glyph(static_cast<uint8_t>(0xB0 + shade));
        for (int row = 0; row < GlyphHeight; ++row) rows[row] = shades[shade][row % 2];
    }

    uint8_t* full = glyph(0xDB);
    uint8_t* lower = glyph(0xDC);
    uint8_t* left = glyph(0xDD);
    uint8_t* right = glyph(0xDE);
    uint8_t* upper = glyph(0xDF);
    for (int row = 0; row < GlyphHeight; ++row) {
        full[row] = 0xFF;
        lower[row] = row >= 8 ? 0xFF : 0x00;
        upper[row] = row < 8 ? 0xFF : 0x00;
        left[row] = 0xF0;
        right[row] = 0x0F;
    }

    uint8_t* dot = glyph(0xF9);
    dot[7] = dot[8] = 0x18;

    const uint8_t square[GlyphHeight] = {0, 0, 0, 0, 0x78, 0x7C, 0x7C, 0x7C,
                                         0x7C, 0x7C, 0x3C, 0, 0, 0, 0, 0};
    std::memcpy(glyph(0xFE), square, GlyphHeight);
    return font;
}

const Font& TheFont() {
    static const Font font = BuildFont();
    return font;
}

// The console's own font and Unicode map while ours is loaded. The kernel hands fonts out with
// 32 rows of room per glyph whatever their height.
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
SavedConsole saved;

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

}  // namespace

const FontTable& ScreenFont() { return TheFont().table; }

bool ScreenFontHasGlyph(uint8_t code) { return TheFont().own[code]; }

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
    if (console.font.width != 8 || console.font.height != GlyphHeight) return false;
    if (!GetUnicodeMap(terminalFd, console.map)) return false;

    std::vector<unsigned char> ours(256 * kKernelGlyphRows, 0);
    const FontTable& table = ScreenFont();
    for (unsigned code = 0; code < 256; ++code) {
        unsigned char* target = ours.data() + code * kKernelGlyphRows;
        const auto c = static_cast<uint8_t>(code);
        if (ScreenFontHasGlyph(c)) {
            std::memcpy(target, table.data() + code * GlyphHeight, GlyphHeight);
            continue;
        }
        // The user's own glyph for the character, so that their font's style stays.
        const char32_t unicode = Cp437ToUnicode(c);
        for (const unipair& pair : console.map) {
            if (pair.unicode == unicode && pair.fontpos < console.font.charcount) {
                std::memcpy(target, console.fontData.data() + pair.fontpos * kKernelGlyphRows,
                            GlyphHeight);
                break;
            }
        }
    }

    console_font_op op{};
    op.width = 8;
    op.height = GlyphHeight;
    op.charcount = 256;
    if (!SetFont(terminalFd, op, ours.data())) return false;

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
    console.loaded = true;
    saved = std::move(console);
    return true;
}

void RestoreConsoleFont() {
    if (!saved.loaded) return;
    saved.loaded = false;
    SetFont(saved.fd, saved.font, saved.fontData.data());
    SetUnicodeMap(saved.fd, saved.map);
    saved = SavedConsole{};
}

}  // namespace delvaro
