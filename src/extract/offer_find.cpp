/*
 * Routes each find to the batch console when one is active, and otherwise to the screen, where an
 * offered find is asked about and a copied one is saved at once. The observer is called first on
 * both routes, so it sees finds that the user later declines.
 */
#include "extract/offer_find.h"

#include "console/screen.h"
#include "extract/batch_console.h"
#include "extract/report_find.h"
#include "extract/save_extract.h"
#include "scan/scan_state.h"

namespace delvaro {

namespace {
FindObserver findObserver = nullptr;
}  // namespace

void SetFindObserver(FindObserver observer) { findObserver = observer; }

void OfferFind(const Find& find) { OfferFind(find, find.start); }

void OfferFind(const Find& find, int64_t position) {
    if (findObserver != nullptr) findObserver(find, position);
    if (BatchConsole* batch = ActiveBatchConsole()) {
        // The batch console gets the find alone: the position serves only the observer and the
        // question.
        batch->Take(find);
        return;
    }
    if (!find.detail.empty()) WriteAt(find.detail, 2, DetailLine, AttrDetail);
    scanState.foundLabel = find.Label();
    if (ReportFind(scanState.foundLabel, position)) {
        SaveExtract(std::string(find.Extension()), find.start, find.length);
    }
}

void CopyFind(const Find& find) {
    if (findObserver != nullptr) findObserver(find, find.start);
    if (BatchConsole* batch = ActiveBatchConsole()) {
        batch->Take(find);
        return;
    }
    SaveExtract(std::string(find.Extension()), find.start, find.length);
}

}  // namespace delvaro
