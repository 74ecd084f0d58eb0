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

DisplayBackend& Display() { return *currentDisplay; }

void SetDisplay(DisplayBackend* backend) { currentDisplay = backend ? backend : &defaultDisplay; }

}  // namespace delvaro
