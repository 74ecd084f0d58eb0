#include "console/headless_display.h"

#include <gtest/gtest.h>

#include "console/display.h"
#include "console/keyboard.h"

namespace delvaro {
namespace {

// A test whose script runs dry must fail, not end the run with 0 as Esc would: the program's
// next question would otherwise go unanswered and the test report success.
TEST(HeadlessDisplay, AKeyReadPastTheScriptAbortsTheRun) {
    EXPECT_DEATH(
        {
            HeadlessDisplay display;
            SetDisplay(&display);
            display.QueueKey('y');
            ReadKey();
            ReadKey();
        },
        "a key was read after the last scripted one");
}

}  // namespace
}  // namespace delvaro
