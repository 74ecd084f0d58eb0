#include "console/display.h"

#include "console/headless_display.h"

namespace delvaro {

namespace {
HeadlessDisplay defaultDisplay;
DisplayBackend* currentDisplay = &defaultDisplay;
}  // namespace

DisplayBackend& Display() { return *currentDisplay; }

void SetDisplay(DisplayBackend* backend) { currentDisplay = backend ? backend : &defaultDisplay; }

}  // namespace delvaro
