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

// Whether the processor has what the walk needs; every walk finds the same.
bool WalkAvailable(WalkKind walk);

// The same walk over any table of the same shape and its index (the tests give their own).
void WalkSignatures(std::span<const Signature> table, const SignatureIndex& index,
                    const ScanState& scan);

}  // namespace delvaro
