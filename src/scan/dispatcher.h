// The signature walk over every position of the current chunk.
#pragma once

#include <span>

#include "scan/scan_state.h"
#include "scan/signature_table.h"

namespace delvaro {

// Walks the current chunk against the program's signature table; offers each find at once.
void DispatchSignatures(const ScanState& scan);

// The walk of the two-byte signatures (669 modules, FLI and FLC animations) that the option X turns
// on; it runs before the signature walk over the same chunk.
void ExtendedSearch(const ScanState& scan);

// The walk tests 32 positions at a time where the processor can (AVX2), and one at a time
// otherwise or when the settings ask for it; both find the same.
bool VectorWalkAvailable();

// The same walk over any table of the same shape and its index (the tests give their own).
void WalkSignatures(std::span<const Signature> table, const SignatureIndex& index,
                    const ScanState& scan);

}  // namespace delvaro
