// The signature walk over every position of the current chunk.
#pragma once

#include <span>

#include "scan/signature_table.h"

namespace delvaro {

// Walks the current chunk against the program's signature table.
void DispatchSignatures();

// The same walk over any table of the same shape and its index (the tests give their own).
void WalkSignatures(std::span<const Signature> table, const SignatureIndex& index);

}  // namespace delvaro
