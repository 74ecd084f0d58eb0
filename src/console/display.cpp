/*
 * Keeps the program's one current display backend, a headless one at first, so Display() works
 * before any is installed. SetDisplay does not take ownership: a backend must outlive its use
 * here, and null brings the headless one back.
 */
#include "console/display.h"

#include "console/headless_display.h"

namespace delvaro {

namespace {
HeadlessDisplay defaultDisplay;
DisplayBackend* currentDisplay = &defaultDisplay;
}  // namespace

const char* RunEndText(RunEnd why) {
    switch (why) {
        case RunEnd::Completed: return "completed";
        case RunEnd::NothingTyped: return "nothing typed";
        case RunEnd::Esc: return "Esc pressed";
        case RunEnd::Signal: return "signal";
        case RunEnd::KeysGone: return "keys gone";
    }
    return "?";
}

// 0x9F is refused and 0xA0 accepted.
bool IsTextKey(int key) {
    // C1 controls and the surrogates are no characters; the editing keys lie past 0x10FFFF.
    return key >= 32 && key != 127 && !(key >= 0x80 && key < 0xA0) &&
           !(key >= 0xD800 && key < 0xE000) && key < 0x110000;
}

DisplayBackend& Display() { return *currentDisplay; }

void SetDisplay(DisplayBackend* backend) { currentDisplay = backend ? backend : &defaultDisplay; }

}  // namespace delvaro
