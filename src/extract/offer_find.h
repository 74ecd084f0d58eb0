// Where every find goes: to the person at the keyboard (the detail line, "Save it (Y/n/a)?" and
// the save on a yes) or, in a run without a screen, to the batch console.
#pragma once

#include <cstdint>

#include "detect/detector_support.h"

namespace delvaro {

// The question names the find's start as where it was found.
void OfferFind(const Find& find);
// The same, naming another position (the custom search names the byte before its text).
void OfferFind(const Find& find, int64_t position);
// Saves the find without a question (the partial copy): the output name is asked as usual.
void CopyFind(const Find& find);

// Told of every find before it is offered or copied, with the position the question names; lets
// tests see the finds as values. None by default.
using FindObserver = void (*)(const Find& find, int64_t position);
void SetFindObserver(FindObserver observer);

}  // namespace delvaro
