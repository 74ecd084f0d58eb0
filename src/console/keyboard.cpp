/*
 * Takes keys from the current display and builds the key wait and a one-line editor on them. Both
 * read through ReadKey, which ends the program on an interrupted read, so KeyInterrupted never
 * reaches their code. The editor holds its text as code points, one to a cell, and turns them into
 * screen glyphs for drawing and into UTF-8 for its result.
 */
#include "console/keyboard.h"

#include <algorithm>

#include "platform/cp437.h"

#include "console/display.h"
#include "console/display_setup.h"
#include "console/screen.h"
#include "platform/program_services.h"

namespace delvaro {

int ReadKey() {
    const int key = Display().ReadKey();
    if (key == KeyInterrupted) ShutdownAndExit(PendingSignal() != 0 ? RunEnd::Signal : RunEnd::KeysGone);
    return key;
}

// The signal comes first because the terminal display answers false without looking when asked
// again within 5 ms.
bool EscapePressed() { return PendingSignal() != 0 || Display().EscapePressed(); }

void WaitKey() {
    WriteAt(std::string(1, static_cast<char>(CharSquare)), 2, KeyWaitRow, 252);
    if (ReadKey() == KeyEsc) ShutdownAndExit(RunEnd::Esc);
    ClearMessageRow();
    // ClearMessageRow covers row 14 only, so the marker in row 18 needs its own blank.
    WriteAt(" ", 2, KeyWaitRow, AttrClearedRow);
}

void UpdateDisplay() { Display().Present(false); }

namespace {

std::u32string DecodedText(std::string_view text) {
    std::u32string decoded;
    while (!text.empty()) {
        // Each sequence must be at least one byte long, or this loop would not end.
        const Utf8Sequence sequence = DecodeUtf8(text);
        decoded += sequence.status == Utf8Status::Complete ? sequence.codePoint : U'\uFFFD';
        text.remove_prefix(sequence.length);
    }
    return decoded;
}

std::string EncodedText(const std::u32string& text) {
    std::string encoded;
    for (const char32_t c : text) AppendUtf8(encoded, c);
    return encoded;
}

// The screen's glyph of a character; what its font lacks shows as the stand-in that file names
// get elsewhere on the screen.
char GlyphOf(char32_t c) {
    // Code 0 means no glyph. Only the picture changes: the edited text keeps the character.
    const uint8_t code = UnicodeToCp437(c);
    return code != 0 ? static_cast<char>(code) : '?';
}

}  // namespace

EditedLine EditLine(int column, int row, uint8_t fieldAttribute, uint8_t promptAttribute,
                    const std::string& defaultText, const std::string& prompt, int maximumLength) {
    WriteAt(prompt, column, row, promptAttribute);
    // The prompt is counted in bytes, as WriteAt gives each byte a cell: 6 bytes at column 2 put
    // the field at column 8.
    const int first = column + static_cast<int>(prompt.size());
    // A negative length must become 0 first, since as a size_t it would be huge.
    const size_t maximum = static_cast<size_t>(std::max(maximumLength, 0));
    const std::u32string offered = DecodedText(defaultText);
    std::u32string typed;
    size_t cursor = 0;
    bool fresh = true;  // the default stands untouched
    const auto draw = [&] {
        const std::u32string& shown = fresh ? offered : typed;
        std::string cells;
        // Writes the full width each time, so cells freed by a deletion turn back into dots.
        for (size_t i = 0; i < maximum; ++i) {
            cells += i < shown.size() ? GlyphOf(shown[i]) : static_cast<char>(PlaceholderDot);
        }
        WriteAt(cells, first, row, fieldAttribute);
    };
    draw();
    ShowCursor();
    int key = KeyNone;
    for (;;) {
        PlaceCursor(first + static_cast<int>(cursor), row);
        key = ReadKey();
        if (key == KeyEnter || key == KeyEsc) break;
        const bool editing = key == KeyBackspace || key == KeyDelete || key == KeyLeft ||
                             key == KeyRight || key == KeyHome || key == KeyEnd ||
                             key == KeyClearLine;
        // Anything else (a function key, a control code, Up and Down) is no part of a name.
        if (!editing && !IsTextKey(key)) continue;
        // The first accepted key settles the default. With "GAME" offered, X leaves "X", Right
        // leaves "GAME" with the cursor on A, and Delete leaves "AME".
        if (fresh) {
            fresh = false;
            // Backspace and Ctrl-U blank the field as typing does; the moving keys take the
            // default in, the cursor where it stood.
            if (key != KeyBackspace && key != KeyClearLine && editing) {
                typed = offered.substr(0, maximum);
            }
        }
        if (IsTextKey(key)) {
            // A full field drops the character and the cursor stays.
            if (typed.size() < maximum) typed.insert(cursor++, 1, static_cast<char32_t>(key));
        } else if (key == KeyBackspace) {
            if (cursor > 0) typed.erase(--cursor, 1);
        } else if (key == KeyDelete) {
            if (cursor < typed.size()) typed.erase(cursor, 1);
        } else if (key == KeyLeft) {
            if (cursor > 0) --cursor;
        } else if (key == KeyRight) {
            if (cursor < typed.size()) ++cursor;
        } else if (key == KeyHome) {
            cursor = 0;
        } else if (key == KeyEnd) {
            cursor = typed.size();
        } else if (key == KeyClearLine) {
            typed.clear();
            cursor = 0;
        }
        draw();
    }

    HideCursor();
    ClearMessageRow();
    // An untouched or emptied field returns defaultText itself, so a default longer than the field
    // comes back uncut.
    return EditedLine{fresh || typed.empty() ? defaultText : EncodedText(typed), key == KeyEsc};
}

}  // namespace delvaro
