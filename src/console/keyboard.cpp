#include "console/keyboard.h"

#include "console/display.h"
#include "console/display_setup.h"
#include "console/screen.h"
#include "platform/program_services.h"

namespace delvaro {

uint8_t ReadKey() {
    const int key = Display().ReadKey();
    if (key == KeyInterrupted) ShutdownAndExit(PendingSignal() != 0 ? RunEnd::Signal : RunEnd::KeysGone);
    return static_cast<uint8_t>(key);
}

bool EscapePressed() { return PendingSignal() != 0 || Display().EscapePressed(); }

void WaitKey() {
    WriteAt(std::string(1, static_cast<char>(CharSquare)), 2, KeyWaitRow, 252);
    if (ReadKey() == KeyEsc) ShutdownAndExit(RunEnd::Esc);
    ClearMessageRow();
    WriteAt(" ", 2, KeyWaitRow, AttrClearedRow);
}

void UpdateDisplay() { Display().Present(false); }

void UpperCase(std::string& text) {
    for (char& c : text) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
    }
}

CharacterSet CharacterRange(uint8_t first, uint8_t last) {
    CharacterSet set;
    for (int code = first; code <= last; ++code) set.set(static_cast<size_t>(code));
    return set;
}

std::string EditLine(int column, int row, uint8_t fieldAttribute, uint8_t promptAttribute,
                     const std::string& defaultText, const std::string& prompt, int maximumLength,
                     CharacterSet allowed) {
    const std::string dot(1, static_cast<char>(PlaceholderDot));
    WriteAt(prompt, column, row, promptAttribute);
    const int first = column + static_cast<int>(prompt.size());
    for (int i = 0; i < maximumLength; ++i) WriteAt(dot, first + i, row, fieldAttribute);
    WriteAt(defaultText, first, row, fieldAttribute);

    allowed.set(KeyBackspace).set(KeyEnter).set(KeyEsc);
    std::string typed;
    int cursor = first;
    ShowCursor();
    uint8_t key = 0;
    do {
        PlaceCursor(cursor, row);
        do {
            key = ReadKey();
        } while (!allowed.test(key));
        if (typed.empty()) {
            for (size_t i = 0; i < defaultText.size(); ++i) {
                WriteAt(dot, first + static_cast<int>(i), row, fieldAttribute);
            }
        }
        if (key == KeyBackspace) {
            if (!typed.empty()) {
                typed.pop_back();
                --cursor;
                WriteAt(dot, cursor, row, fieldAttribute);
            }
        } else if (key != KeyEnter && key != KeyEsc) {
            if (static_cast<int>(typed.size()) < maximumLength) {
                WriteAt(std::string(1, static_cast<char>(key)), cursor, row, fieldAttribute);
                typed += static_cast<char>(key);
                ++cursor;
            }
        }
    } while (key != KeyEnter && key != KeyEsc);

    HideCursor();
    ClearMessageRow();
    return typed.empty() ? defaultText : typed;
}

}  // namespace delvaro
