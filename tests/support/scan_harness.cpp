#include "support/scan_harness.h"

#include <gtest/gtest.h>

#include "console/display.h"
#include "console/headless_display.h"
#include "console/keyboard.h"
#include "console/screen.h"
#include "extract/offer_find.h"
#include "scan/scan_state.h"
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

std::vector<Asked>* recordedFinds = nullptr;

void RecordFind(const delvaro::Find& offered, int64_t position) {
    Asked find;
    find.label = offered.Label();
    find.position = position;
    find.start = offered.start;
    find.length = offered.length;
    // As the detail line shows it, trailing blanks aside.
    find.detail = WithoutTrailingBlanks(offered.detail);
    recordedFinds->push_back(find);
}

// Answers the find questions and the name prompt; the finds themselves come from OfferFind.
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
    recordedFinds = &display.finds;
    SetFindObserver(RecordFind);
    SetDisplay(&display);
    ResetTextMemory();
    DrawScanScreen();
    scanState = ScanState{};
    scanState.fileMask = path;
    scanState.optionText1 = options.optionText1;
    scanState.optionText2 = options.optionText2;

    ScanTotals totals;
    const ScanEnd end = ScanMatchingFiles(totals);
    EXPECT_EQ(end, ScanEnd::Completed);
    EXPECT_EQ(totals.failedFiles, 0);
    EXPECT_EQ(scanState.fileCount, 1);

    SetFindObserver(nullptr);
    recordedFinds = nullptr;
    SetDisplay(nullptr);

    std::vector<Asked> finds = std::move(display.finds);
    for (Asked& find : finds) {
        if (!find.savedName.empty()) find.savedBytes = ReadWholeFile(dir.file(find.savedName));
    }
    return finds;
}

}  // namespace delvaro::test
