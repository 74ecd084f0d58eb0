// Where every find goes: to the person at the keyboard (the detail line, "Save it (Y/n/a)?" and
// the save on a yes) or, in a run without a screen, to the batch console.
#pragma once

#include "detect/detector_support.h"

namespace delvaro {

void OfferFind(const Find& find);

// Told of every find before it is offered; lets tests see the finds as values. None by default.
using FindObserver = void (*)(const Find&);
void SetFindObserver(FindObserver observer);

}  // namespace delvaro
