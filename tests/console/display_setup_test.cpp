/*
 * Checks the exit effect in two steps: its table of positions against literal values, then a whole
 * shutdown in a child process that inspects its own final state.
 */
#include "console/display_setup.h"

#include <gtest/gtest.h>

#include "console/headless_display.h"
#include "console/screen.h"

namespace delvaro {
namespace {

TEST(ExitEffect, FramePositionsAccelerateToTheLastVisibleOne) {
    const std::vector<int> expected = {0,   0,   1,   2,   4,   7,   10,  14,  19,
                                       24,  30,  36,  43,  51,  59,  68,  78,  88,
                                       99,  110, 122, 135, 148, 162, 177, 192, 208,
                                       224, 241, 259, 277, 296, 316, 336, 357, 378};
    EXPECT_EQ(ExitEffectPositions(), expected);
}

TEST(ExitEffect, ShutdownShowsEveryFrameThenClearsAndEndsWithZero) {
    // The display is static because the captureless handler must reach it during exit. It is
    // constructed before the handler is registered, so it is destroyed after the handler has run.
    EXPECT_EXIT(
        {
            static HeadlessDisplay display;
            SetDisplay(&display);
            WriteAt("text", 1, 1, 121);
            std::atexit([] {
                // Checked in the dying process: a wrong course exits with another code.
                const bool ok = display.finished && display.cursorVisible &&
                                display.exitFrames == ExitEffectPositions() &&
                                CellAt(1, 1)->character == 0;
                // _Exit ends the process at once, so code 3 replaces the expected 0.
                if (!ok) std::_Exit(3);
            });
            ShutdownAndExit(RunEnd::Completed);
        },
        ::testing::ExitedWithCode(0), "the run ended: completed");
}

}  // namespace
}  // namespace delvaro
