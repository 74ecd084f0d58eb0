// Takes a picture of the program's screen: scans a mask without a terminal, as `delvar MASK
// [OPTION ...]` would, and at the first find question that the scripted answers leave open writes
// the 80 x 25 screen in the program's own font and colours to a PNG file.
//
//   screenshot [--answers KEYS] OUT.png MASK [OPTION ...]
//
// Each character of KEYS answers one key question before the picture ("n" skips a find, "Y"
// saves it). The run ends with exit code 0 once the picture is written, 1 when the scan asked no
// question that was left open, 2 on a wrong command line.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "console/display.h"
#include "console/display_setup.h"
#include "console/headless_display.h"
#include "console/screen.h"
#include "console/screen_picture.h"
#include "console/keyboard.h"
#include "extract/interactive_sink.h"
#include "scan/scan_screen.h"
#include "scan/startup.h"

namespace {

using namespace delvaro;

class PictureTaker : public HeadlessDisplay {
public:
    PictureTaker(std::string answers, std::string path) : answers_(std::move(answers)), path_(std::move(path)) {}

    int ReadKey() override {
        Present(true);
        if (!answers_.empty()) {
            const auto key = static_cast<uint8_t>(answers_.front());
            answers_.erase(0, 1);
            return key;
        }
        if (RowText(MessageRow).find("Save it (Y/n/a)?") == std::string::npos) {
            std::fprintf(stderr, "screenshot: the question is not a find question: %s\n",
                         RowText(MessageRow).c_str());
            std::exit(1);
        }
        if (!WriteScreenPicture(path_, TextMemory())) {
            std::fprintf(stderr, "screenshot: cannot write %s\n", path_.c_str());
            std::exit(1);
        }
        taken = true;
        // Esc ends the run the ordinary way, with exit code 0.
        return 27;
    }

    // The picture is the tool's output; how the run ended needs no word.
    void Finish(RunEnd) override { finished = true; }

    bool taken = false;

private:
    std::string answers_;
    std::string path_;
};

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    std::string answers;
    if (args.size() >= 2 && args[0] == "--answers") {
        answers = args[1];
        args.erase(args.begin(), args.begin() + 2);
    }
    if (args.size() < 2) {
        std::fputs("usage: screenshot [--answers KEYS] OUT.png MASK [OPTION ...]\n", stderr);
        return 2;
    }
    static PictureTaker display(answers, args[0]);
    SetDisplay(&display);

    // The start-up of the interactive run, without a terminal to set up.
    SetTextMode();
    HideCursor();
    const ScanWords words = TakeCommandLine(std::vector<std::string>(args.begin() + 1, args.end()));
    if (!words.error.empty()) {
        std::fprintf(stderr, "screenshot: %s\n", words.error.c_str());
        return 2;
    }
    DrawScanScreen();
    FindFilter everyFind;
    everyFind.minConfidence = AttendedMinConfidence;
    InteractiveSink sink(everyFind);
    ScanRequest request;
    request.fileMask = words.fileMask;
    request.settings.mode = words.mode;
    request.sink = &sink;
    ScanScreen screen(request.settings);
    EscapeStop escape;
    request.observer = &screen;
    request.stop = &escape;
    ScanTotals totals;
    ScanMatchingFiles(request, totals);
    std::fputs("screenshot: the scan ended without a find question to show\n", stderr);
    return 1;
}
