#include "extract/report_find.h"

#include "console/display_setup.h"
#include "console/keyboard.h"
#include "console/screen.h"

namespace delvaro {

bool ReportFind(const std::string& label, int64_t position, SaveSession& session) {
    if (session.saveAll) return true;
    ClearMessageRow();
    // Not cut: a long question runs on into the following rows.
    WriteAt(label + " found at position " + NumberText(position, 0) + ". Save it (Y/n/a)?", 2,
            MessageRow, AttrMessage);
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
