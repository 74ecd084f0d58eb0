// The signature walk over every position of the current chunk.
#pragma once

#include <span>

#include "detect/file_view.h"
#include "scan/signature_table.h"

namespace delvaro {

// Walks the current chunk against the program's signature table; offers each find at once.
void DispatchSignatures(const FileView& file);

// The walk of the two-byte signatures (669 modules, FLI and FLC animations) that the option X turns
// on; it runs before the signature walk over the same chunk.
void ExtendedSearch(const FileView& file);

// The walk tests 32 positions at a time where the processor can (AVX2), and one at a time
// otherwise; both find the same. UsePlainWalk(true) forces the one at a time, for tests and
// benchmarks.
void UsePlainWalk(bool plain);
bool VectorWalkInUse();

// The same walk over any table of the same shape and its index (the tests give their own).
void WalkSignatures(std::span<const Signature> table, const SignatureIndex& index,
                    const FileView& file);

}  // namespace delvaro
