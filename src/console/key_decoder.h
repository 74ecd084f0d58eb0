// Turns the bytes a terminal sends into the character codes the program looks at.
#pragma once

#include <cstdint>
#include <deque>
#include <optional>
#include <string_view>

namespace delvaro {

// Enter (CR or LF) gives 13, Backspace (127 or 8) gives 8, a lone Esc 27, Ctrl-C counts as Esc,
// the arrows, Home, End and Delete their key codes (display.h), other escape sequences 0 (never a
// stray 27 or letter), a typed character (UTF-8) its code point.
class KeyDecoder {
public:
    // Adds bytes as they arrive from the terminal.
    void Feed(std::string_view bytes);
    // The next complete key, if one is there. An Esc that may still begin a sequence waits for
    // more bytes unless inputIdle says that none are coming (the terminal was quiet long enough).
    std::optional<int> Next(bool inputIdle);
    // True when bytes are held that Next has not yet turned into keys.
    bool HasPending() const { return !bytes_.empty(); }

private:
    std::deque<uint8_t> bytes_;
};

}  // namespace delvaro
