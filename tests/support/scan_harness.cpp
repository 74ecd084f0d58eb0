#include "support/scan_harness.h"

#include <gtest/gtest.h>

#include "console/display.h"
#include "console/headless_display.h"
#include "console/keyboard.h"
#include "console/screen.h"
#include "extract/interactive_sink.h"
#include "scan/startup.h"
#include "support/fixture_writer.h"

namespace delvaro::test {

namespace {

const std::string SaveQuestion = ". Save it (Y/n/a)?";
const std::string NamePrompt = "Enter filename: ";

// The message row from column 2 on, with the rows below it: a long question runs on into them.
std::string MessageText() {
    std::string text = RowText(MessageRow).substr(1);
    for (int row = MessageRow + 1; row <= ScreenRows; ++row) text += RowText(row);
    return text;
}

std::string WithoutTrailingBlanks(std::string text) {
    text.erase(text.find_last_not_of(' ') + 1);
    return text;
}

// Records every find, then hands it to the program's own sink, which asks about it.
class RecordingSink final : public FindSink {
public:
    RecordingSink(FindSink& inner, std::vector<Asked>& finds) : inner_(inner), finds_(finds) {}
    void Offer(const delvaro::Find& offered, int64_t position, const ScannedFile& file) override {
        Record(offered, position);
        inner_.Offer(offered, position, file);
    }
    void Copy(const delvaro::Find& offered, const ScannedFile& file) override {
        Record(offered, offered.start);
        inner_.Copy(offered, file);
    }
    void BeginFile(const ScannedFile& file) override { inner_.BeginFile(file); }

private:
    void Record(const delvaro::Find& offered, int64_t position) {
        Asked find;
        find.label = offered.Label();
        find.position = position;
        find.start = offered.start;
        find.length = offered.length;
        // As the detail line shows it, trailing blanks aside.
        find.detail = WithoutTrailingBlanks(offered.detail);
        finds_.push_back(find);
    }
    FindSink& inner_;
    std::vector<Asked>& finds_;
};

// Answers the find questions and the name prompt; the finds themselves are recorded as the sink is handed them.
class FindAnswerer : public HeadlessDisplay {
public:
    explicit FindAnswerer(bool save) : save_(save) {}

    int ReadKey() override {
        const std::string text = MessageText();
        if (text.find(SaveQuestion) != std::string::npos && !finds.empty()) {
            return save_ ? 'Y' : 'n';
        }
        if (text.starts_with(NamePrompt) && !finds.empty()) {
            // The field shows the automatic name on placeholder dots; Enter takes it.
            const std::string field = text.substr(NamePrompt.size());
            finds.back().savedName = field.substr(0, field.find_first_of(" \xF9"));
            return KeyEnter;
        }
        ADD_FAILURE() << "unexpected question: " << WithoutTrailingBlanks(text);
        // Yes to an overwrite, any key to a wait; never the Esc that would end the run.
        return KeyEnter;
    }

    std::vector<Asked> finds;

private:
    bool save_;
};

}  // namespace

std::vector<Asked> ScanForFinds(const std::string& fileBytes, const ScanOptions& options) {
    TempDir dir;
    const std::string path = dir.write("SCANNED.DAT", fileBytes);
    // The automatic names carry no directory: the saved files land beside the scanned one.
    ChangeDir inDir(dir.path());

    FindAnswerer display(options.save);
    FindFilter everyFind;
    everyFind.minConfidence = AttendedMinConfidence;
    everyFind.nested = true;
    InteractiveSink asking(everyFind);
    RecordingSink recording(asking, display.finds);
    SetDisplay(&display);
    ResetTextMemory();
    DrawScanScreen();
    ScanRequest request;
    request.fileMask = path;
    request.settings.mode = options.mode;
    request.sink = &recording;

    ScanTotals totals;
    const ScanEnd end = ScanMatchingFiles(request, totals);
    EXPECT_EQ(end, ScanEnd::Completed);
    EXPECT_EQ(totals.failedFiles, 0);
    EXPECT_EQ(totals.listedFiles, 1);

    SetDisplay(nullptr);

    std::vector<Asked> finds = std::move(display.finds);
    for (Asked& find : finds) {
        if (!find.savedName.empty()) find.savedBytes = ReadWholeFile(dir.file(find.savedName));
    }
    return finds;
}

}  // namespace delvaro::test
