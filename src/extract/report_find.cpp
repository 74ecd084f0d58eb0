#include "extract/report_find.h"

#include "console/display_setup.h"
#include "console/keyboard.h"
#include "console/screen.h"

namespace delvaro {

bool ReportFind(const std::string& label, int64_t position, SaveSession& session) {
    if (session.saveAll) return true;
    ClearMessageRow();
    // The question fits its row: a long label (a custom text of up to 255 characters) is cut
    // with "...", the position and the answers never.
    const std::string tail = " found at position " + NumberText(position, 0) + ". Save it (Y/n/a)?";
    const size_t room = ScreenColumns - 2 - tail.size();
    const std::string shown = label.size() <= room ? label : label.substr(0, room - 3) + "...";
    WriteAt(shown + tail, 2, MessageRow, AttrMessage);
    bool save = false;
    switch (ReadKey()) {
        case KeyEnter:
        case 'Y':
        case 'y':
            save = true;
            break;
        case 'A':
        case 'a':
            save = true;
            session.saveAll = true;
            break;
        case KeyEsc:
            ShutdownAndExit(RunEnd::Esc);
        default:
            WriteAt(std::string(47, ' '), 2, DetailLine, AttrMessage);
            break;
    }
    ClearMessageRow();
    return save;
}

}  // namespace delvaro
