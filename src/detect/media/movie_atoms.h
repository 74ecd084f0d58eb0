// What the detectors of QuickTime and MPEG-4 movies share: the keys of their walk memo, and the
// record of the top-level atoms their walks took in, so that an atom inside a movie found already
// is not taken for the start of another.
#pragma once

#include <cstdint>
#include <string_view>

#include "detect/detector_support.h"

namespace delvaro {

// The keys of a position in the memo: the checkpoints of the atom walk in each of its states (a
// movie atom seen, media data seen, the atom before a fragment's).
enum MovieSlot { MovieSlots = 8 };

// The types that a row of the signature table finds a movie at.
bool IsMovieSignatureType(std::string_view type);
// Marks the atom whose type stands at the position as taken in by a find.
void IncludeMovieAtom(const Match& m, int64_t typePosition);
// Whether the atom whose type the match stands on was taken in by an earlier find.
bool MovieAtomIncluded(const Match& m);

}  // namespace delvaro
