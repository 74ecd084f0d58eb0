// Keys, the key wait and the line editor.
#pragma once

#include <bitset>
#include <cstdint>
#include <string>

namespace delvaro {

inline constexpr uint8_t KeyBackspace = 8;
inline constexpr uint8_t KeyEnter = 13;
inline constexpr uint8_t KeyEsc = 27;

// The next key's character code, waiting as long as it takes. A signal or a lost terminal ends the
// program here.
uint8_t ReadKey();
// True when Esc is being pressed (or a signal asked the program to end); consumes no other key.
bool EscapePressed();
// Shows the key-wait marker and reads one key: Esc ends the program, any other key clears the
// message row and the marker.
void WaitKey();
// Shows the grid now if it was last shown long enough ago: for progress written while work runs.
void UpdateDisplay();
// "a" to "z" become "A" to "Z"; nothing else changes.
void UpperCase(std::string& text);

using CharacterSet = std::bitset<256>;
CharacterSet CharacterRange(uint8_t first, uint8_t last);

// One line of input with a prompt, placeholder dots and a pre-filled default: typing at the end and
// Backspace only. Enter and Esc both end the input; the result is the typed text, or the default
// when nothing is typed.
std::string EditLine(int column, int row, uint8_t fieldAttribute, uint8_t promptAttribute,
                     const std::string& defaultText, const std::string& prompt, int maximumLength,
                     CharacterSet allowed);

}  // namespace delvaro
