// What a detector's file includes: the helpers every detector shares, and the declarations of the
// detectors, which stand in detect/formats.h beside the rows whose signatures call them. Declared
// here: the detectors that no signature calls, only another detector.
#pragma once

#include "detect/detector_support.h"

namespace delvaro {

// Any IFF form, by its chunks: what DetectForm finds no XMI file in.
std::optional<Find> DetectIff(const Match& m);

}  // namespace delvaro
