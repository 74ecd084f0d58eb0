// Every detector: a routine without arguments and without result, called by a search with
// matchIndex (and for MOD modules patternSize) set in the scan state.
#pragma once

namespace delvaro {

using Detector = void (*)();

// Modules with a fixed header layout.
void DetectMod();
void DetectStm();
void Detect669();

}  // namespace delvaro
